#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "scene/nav/quad_util.hpp"

#include "scene/candle/candle_chart.hpp"
#include "scene_dump.hpp"

namespace qx::scene {
namespace {

using testing::text_of;

std::string label(const ChartProfile& p, const core::SessionSpec& s = {}, int64_t start = 0) {
  return std::string(textbuf_as_str(profile_scope_label(p, s, start)));
}

TEST(ProfileLabels, Scopes) {
  ChartProfile p;
  EXPECT_EQ(label(p), "This candle");
  p.kind = 4;
  p.sessions = 20;
  p.sessions_loaded = 12;
  EXPECT_EQ(label(p), "Last 20 days (12 loaded)");
  p.sessions_loaded = 20;
  EXPECT_EQ(label(p), "Last 20 days");
  p.kind = 5;
  EXPECT_EQ(label(p), "Each day, last 20");
  p.kind = 6;
  for (const auto& [ms, want] : std::vector<std::pair<uint32_t, std::string>>{{1'500, "Last 1.5 s"},
                                                                              {300'000, "Last 5 min"},
                                                                              {7'200'000, "Last 2 h"},
                                                                              {1'250, "Last 1.25 s"},
                                                                              {45'000, "Last 45 s"},
                                                                              {1'001, "Last 1.001 s"}}) {
    p.window_ms = ms;
    EXPECT_EQ(label(p), want);
  }
  // A New York session opening 09:30: data from 2 min 1 s after the open says when.
  core::SessionSpec ny;
  ny.tz = core::ZoneKind::NewYork;
  ny.open = 570;
  ny.close = 960;
  p.kind = 1;
  const int64_t open = 1'752'154'200'000'000'000;  // 2025-07-10 13:30 UTC = 09:30 EDT
  EXPECT_EQ(label(p, ny, open + 121'000'000'000), "Today from 09:32");
  EXPECT_EQ(label(p, ny, open + 120'000'000'000), "Today");
  EXPECT_EQ(label(p, ny, 0), "Today");
  // Far in the future the open is held at the end of the time range: data then never starts
  // "after" it, while a day before that limit still says when the data starts.
  constexpr int64_t kDay = 86'400'000'000'000, kHour = 3'600'000'000'000;
  EXPECT_EQ(label(p, {}, 105'999 * kDay + 10 * kHour), "Today from 10:00");
  EXPECT_EQ(label(p, {}, 106'500 * kDay + 10 * kHour), "Today");
}

TEST(ProfileLabels, TimeHelpers) {
  TextBuf t;
  textbuf_push_hhmm(t, -60'000'000'000);  // a minute before midnight
  EXPECT_EQ(textbuf_as_str(t), "23:59");
  TextBuf d;
  textbuf_push_day_time(d, 1'741'356'300'000'000'000);  // 2025-03-07 14:05
  EXPECT_EQ(textbuf_as_str(d), "07 Mar 14:05");
  TextBuf full;
  full.len = 92;
  textbuf_push_hhmm(full, 0);
  EXPECT_EQ(full.len, 92);
}

struct ProfileChart {
  CandleChartState st = testing::candle_state(1000, 500, 8, 0);
  ChartStyle style = testing::first_theme_style();
  PanelScene scene;
  std::vector<CandleBar> bars;
  std::vector<ChartProfile> profiles;
  std::vector<CandleFeed> feeds;
  std::vector<int64_t> rows = {9'990, 10'010};
  ProfileChart() {
    st.feed_columns = 1 | 2 | 4 | 8 | 16 | 32;
    for (size_t i = 0; i < 30; ++i) {
      CandleBar b;
      b.index = i;
      b.open_ns = static_cast<int64_t>(i) * 60'000'000'000;
      b.end_ns = b.open_ns + 60'000'000'000;
      b.open = b.close = 10'000;
      b.high = 10'010;
      b.low = 9'990;
      bars.push_back(b);
    }
  }
  void go() {
    feeds.assign(profiles.size(), CandleFeed{});
    for (auto& f : feeds) f.row_prices = rows;
    CandleChartInput in = testing::candle_ready(bars);
    in.feeds = feeds;
    in.profiles = profiles;
    st.dirty = true;
    candle_chart_scene(st, in, testing::cents_instrument(), style, 0, scene);
  }
};

TEST(ProfileColumns, EqualSidesCentreTheDeltaTextAndLargestStaysEmpty) {
  ProfileChart c;
  ChartProfile p;
  p.rows = {{50, 50, 0, 0, 0, 3, 0, 10'000}};
  c.profiles = {p};
  c.st.view.min_spacing = 2;
  c.go();
  const CandleLayout& l = *c.st.layout;
  const FeedBlock& b = l.feeds[0];
  ASSERT_EQ(c.st.profile_rows[0], 1u);
  EXPECT_EQ(c.scene.quads[b.q_cells + 1].rect[2], 0);  // no delta bar
  const TextRun& dt = c.scene.texts[b.t_rows];
  if (dt.text_len > 0) {
    EXPECT_EQ(dt.align, 1);
    EXPECT_FLOAT_EQ(dt.pos[0], std::round(b.x + b.net_w / 2));
  }
  // Columns: total, sold, bought, trades, largest (empty).
  EXPECT_GT(c.scene.quads[b.q_cells + 2].rect[2], 0);
  EXPECT_EQ(c.scene.quads[b.q_cells + 6].rect[2], 0);
  EXPECT_EQ(text_of(c.scene, b.t_rows + 5), "");
  EXPECT_EQ(text_of(c.scene, b.t_label), "This candle");
}

TEST(ProfileColumns, ThinRowsMergeAndTwoRowsNeverMakeAHotThreshold) {
  ProfileChart c;
  c.rows = {0, 100'000};  // a tall price range: rows far thinner than a pixel
  ChartProfile p;
  for (int64_t k = 0; k < 400; ++k) p.rows.push_back({1, 2, 0, 0, 0, 1, 0, 10'000 + k});
  c.profiles = {p};
  c.go();
  EXPECT_LT(c.st.profile_rows[0], 400u);
  EXPECT_GT(c.st.profile_rows[0], 0u);
  // Only two rows with volume: no threshold, so no hot colours.
  ProfileChart d;
  ChartProfile q;
  q.rows = {{10, 0, 0, 0, 0, 1, 0, 9'995}, {0, 900, 0, 0, 0, 1, 0, 10'005}};
  d.profiles = {q};
  d.go();
  const FeedBlock& b = d.st.layout->feeds[0];
  const uint32_t stride = d.st.layout->narrow_columns + 2;
  EXPECT_EQ(d.scene.quads[b.q_cells + stride + 1].color, alpha_scaled(testing::first_theme_style().up, 0.85));
  EXPECT_EQ(d.scene.quads[b.q_cells + 2 + 1].color, alpha_scaled(testing::first_theme_style().down, 0.45));
}

// A row is hot when it reaches the hot factor times the mean of its column's non-zero values.
// Volumes so large that the threshold lies past the 64-bit range, or that sum past it, mark
// no row of equal volumes hot; the reference computes the mean plainly in long double.
TEST(ProfileColumns, HotRowsReachTheFactorTimesTheMeanOfTheirColumn) {
  struct Case {
    const char* name;
    float factor;
    std::vector<int64_t> bids;
  };
  const Case cases[] = {
      {"one row ten times the others", 2.0f, {1, 1, 10}},
      {"a threshold past the 64-bit range",
       2.0f,
       {5'000'000'000'000'000'000, 5'000'000'000'000'000'000, 5'000'000'000'000'000'000}},
      {"equal rows that sum past the 64-bit range",
       1.2f,
       {4'000'000'000'000'000'000, 4'000'000'000'000'000'000, 4'000'000'000'000'000'000}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProfileChart c;
    c.style.size_hot_x = k.factor;
    ChartProfile p;
    for (size_t i = 0; i < k.bids.size(); ++i)
      p.rows.push_back({k.bids[i], 0, 0, 0, 0, 1, 0, 9'995 + 5 * static_cast<int64_t>(i)});
    c.profiles = {p};
    c.go();
    long double mean = 0;
    for (int64_t b : k.bids) mean += static_cast<long double>(b) / k.bids.size();
    const CandleLayout& l = *c.st.layout;
    const FeedBlock& b = l.feeds[0];
    const uint32_t stride = l.narrow_columns + 2;
    ASSERT_EQ(c.st.profile_rows[0], k.bids.size());
    const Rgba delta = alpha_scaled(c.style.down, 0.85), sold = alpha_scaled(c.style.down, 0.45);
    for (size_t i = 0; i < k.bids.size(); ++i) {
      const bool hot = static_cast<long double>(k.bids[i]) >= std::ceil(mean * k.factor);
      const Rgba hot_delta = hot_size_colors(c.style, std::max((delta >> 24) / 255.0f, 0.5f)).first;
      const Rgba hot_sold = hot_size_colors(c.style, std::max((sold >> 24) / 255.0f, 0.5f)).first;
      EXPECT_EQ(c.scene.quads[b.q_cells + stride * i + 1].color, hot ? hot_delta : delta) << "row " << i;
      EXPECT_EQ(c.scene.quads[b.q_cells + stride * i + 3].color, hot ? hot_sold : sold) << "row " << i;
    }
  }
}

// A day's profile in one-tick rows beside candles that span a few hundred dollars: far more
// rows than pixels. Each pixel row of the plot shows one row holding the volumes of every
// tick drawn on it, from the plot's bottom to its top, on a price or a log scale; rows a
// pixel tall or more stay rows of their own. The reference maps prices to pixels plainly.
TEST(ProfileColumns, RowsThinnerThanAPixelFillThePlotOnePixelRowEach) {
  struct Case {
    const char* name;
    uint8_t scale_mode;
    uint32_t ticks_per_row;
  };
  const Case cases[] = {
      {"price scale, one tick a row", kScalePrice, 1},
      {"log scale, one tick a row", kScaleLog, 1},
      {"price scale, 40 ticks a row", kScalePrice, 40},
      {"price scale, 250 ticks a row (taller than a pixel)", kScalePrice, 250},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProfileChart c;
    c.st = testing::candle_state(575, 390, 8, 0);
    c.st.feed_columns = 1 | 2;  // net and total
    c.st.scale_mode = k.scale_mode;
    for (CandleBar& b : c.bars) {
      b.open = b.close = 6'510'000;
      b.low = 6'500'000;
      b.high = 6'527'000;
    }
    ChartProfile p;
    p.kind = 1;
    p.ticks_per_row = k.ticks_per_row;
    const int64_t tpr = k.ticks_per_row;
    for (int64_t price = 6'499'000; price <= 6'528'500; price += tpr)
      p.rows.push_back({price % 7, price % 5 + 1, 0, 0, 0, 1, 0, price});
    c.rows.clear();
    for (const ProfileRow& r : p.rows) c.rows.push_back(r.price);
    c.profiles = {p};
    c.go();
    const CandleLayout& l = *c.st.layout;
    const PriceScale& ps = c.st.scale;
    const double top = l.header_h, bottom = l.header_h + l.main_h;
    // The plain mapping of the scale, both ways.
    const auto y_of = [&](double v) {
      return ps.top + (ps.log ? std::log(ps.top_value / v) : ps.top_value - v) * ps.density;
    };
    const auto value_at = [&](double y) {
      return ps.log ? ps.top_value / std::exp((y - ps.top) / ps.density) : ps.top_value - (y - ps.top) / ps.density;
    };
    const double lo = std::round(value_at(bottom - 0.5)), hi = std::round(value_at(top + 0.5));
    const double mid = value_at((top + bottom) / 2);
    const bool thin = (ps.log ? ps.density / mid : ps.density) * static_cast<double>(tpr) < 1;
    // Expected rows, lowest price first: one per pixel row when thin, else one per visible row.
    struct Want {
      double y;
      int64_t bid = 0, ask = 0;
    };
    std::vector<Want> want;
    for (const ProfileRow& r : p.rows) {
      if (static_cast<double>(r.price + tpr - 1) < lo || static_cast<double>(r.price) > hi) continue;
      if (thin) {
        const double y = std::floor(y_of(static_cast<double>(r.price) + (tpr - 1) / 2.0));
        if (y < top || y >= bottom) continue;
        if (want.empty() || want.back().y != y) want.push_back({y});
        want.back().bid += r.bid;
        want.back().ask += r.ask;
      } else {
        want.push_back({0, r.bid, r.ask});
      }
    }
    ASSERT_EQ(c.st.profile_rows[0], want.size());
    if (thin) EXPECT_GT(want.size(), static_cast<size_t>(l.main_h * 0.9)) << "the rows reach over the whole plot";
    int64_t max_total = p.max_total;
    for (const Want& w : want) max_total = std::max(max_total, w.bid + w.ask);
    const FeedBlock& b = l.feeds[0];
    const uint32_t stride = l.narrow_columns + 2;
    for (size_t i = 0; i < want.size(); ++i) {
      const Quad& total = c.scene.quads[b.q_cells + stride * i + 2];
      if (thin) EXPECT_FLOAT_EQ(total.rect[1], static_cast<float>(want[i].y)) << "row " << i;
      const double len = static_cast<double>(want[i].bid + want[i].ask) / static_cast<double>(max_total) *
                         (b.col_w - 2);
      EXPECT_NEAR(total.rect[2], std::max(len, 1.0), 1e-3) << "row " << i << ": the volumes of its ticks, summed";
    }
  }
}

// A full build rewrites only the rows whose values changed; the result equals a chart built
// from scratch with the new values, and a change of the column's scale redraws every row.
TEST(ProfileColumns, UnchangedRowsAreNotRewritten) {
  const auto profile = [](int64_t bump, int64_t big) {
    ChartProfile p;
    for (int64_t k = 0; k < 12; ++k) p.rows.push_back({10 + k % 4, 12 + k % 3, 0, 0, 0, 2, 0, 9'994 + k});
    p.rows[5].bid += bump;
    p.rows[9].ask = big;
    return p;
  };
  ProfileChart c;
  c.profiles = {profile(0, 14)};
  c.go();
  const CandleLayout& l = *c.st.layout;
  const FeedBlock& b = l.feeds[0];
  const uint32_t stride = l.narrow_columns + 2;
  ASSERT_EQ(c.st.profile_rows[0], 12u);
  // Which drawn row each dirty cell quad of the column belongs to.
  const auto dirty_rows = [&](const PanelScene& s) {
    std::set<uint32_t> out;
    for (const DirtyRange& r : s.quad_dirty.ranges)
      for (uint32_t q = std::max(r.lo, b.q_cells); q < std::min(r.hi, b.q_cells + stride * 12); ++q)
        out.insert((q - b.q_cells) / stride);
    return out;
  };
  const auto row_of_price = [&](int64_t price) {
    // Rows take their slots in the profile's price order.
    return static_cast<uint32_t>(price - 9'994);
  };
  const auto forget = [](PanelScene& s) {
    s.quad_dirty.ranges.clear();
    s.line_dirty.ranges.clear();
    s.text_dirty.ranges.clear();
  };

  // A mark in row 2's total bar shows whether the build rewrote that row.
  const uint32_t total_bar = b.q_cells + stride * 2 + 2;
  const Quad drawn = c.scene.quads[total_bar];
  c.scene.quads[total_bar].color ^= 1;
  forget(c.scene);
  c.profiles = {profile(1, 14)};
  c.go();
  EXPECT_EQ(dirty_rows(c.scene), std::set<uint32_t>{row_of_price(9'999)});
  EXPECT_EQ(c.scene.quads[total_bar].color, drawn.color ^ 1) << "an unchanged row is not rewritten";
  c.scene.quads[total_bar].color ^= 1;
  ProfileChart fresh;
  fresh.profiles = c.profiles;
  fresh.go();
  EXPECT_EQ(testing::scene_dump(c.scene), testing::scene_dump(fresh.scene));

  // A new largest total rescales every bar of the column.
  forget(c.scene);
  c.profiles = {profile(1, 400)};
  c.scene.quads[total_bar].color ^= 1;
  c.go();
  EXPECT_EQ(dirty_rows(c.scene).size(), 12u);
  EXPECT_NE(c.scene.quads[total_bar].color, drawn.color ^ 1);
  ProfileChart fresh2;
  fresh2.profiles = c.profiles;
  fresh2.go();
  EXPECT_EQ(testing::scene_dump(c.scene), testing::scene_dump(fresh2.scene));
}

TEST(ProfileColumns, HeaderLosesItsTailBeforeTheEllipsis) {
  ProfileChart c;
  c.st.feed_columns = 2;  // one narrow column: a narrow block
  ChartProfile p;
  p.kind = 4;
  p.sessions = 20;
  p.sessions_loaded = 12;
  p.rows = {{1, 1, 0, 0, 0, 1, 0, 10'000}};
  c.profiles = {p};
  c.go();
  const std::string shown = text_of(c.scene, c.st.layout->feeds[0].t_label);
  EXPECT_TRUE(shown == "Last 20 days" || shown.ends_with("..")) << shown;
}

// The longest scope labels ("Last 250 days (249 loaded)") stand whole in a header wide enough
// for them: the header's text slot holds every label the scopes can make.
TEST(ProfileColumns, AWideHeaderShowsTheLongestLabelsWhole) {
  const struct { uint16_t kind, sessions, loaded; } cases[] = {{4, 100, 12}, {4, 250, 249}, {5, 250, 0}};
  for (const auto& k : cases) {
    ProfileChart c;
    ChartProfile p;
    p.kind = k.kind;
    p.sessions = k.sessions;
    p.sessions_loaded = k.loaded;
    p.rows = {{1, 1, 0, 0, 0, 1, 0, 10'000}};
    c.profiles = {p};
    c.go();
    const std::string want(textbuf_as_str(profile_scope_label(p, {}, 0)));
    SCOPED_TRACE(want);
    const FeedBlock& b = c.st.layout->feeds[0];
    ASSERT_LE(scene_text_width(want, c.st.layout->font, false), b.width - 2 * c.st.layout->pad)
        << "the block has room for the whole label";
    EXPECT_EQ(text_of(c.scene, b.t_label), want);
  }
}

TEST(ProfileLabels, HeaderTriesTheWholeLabelAtEverySizeFirst) {
  const float font = 12, min_size = 9;
  const auto w = [](std::string_view t, float sz) { return scene_text_width(t, sz, false); };
  struct Case {
    std::string_view label;
    float room;
    std::string_view want;
    float size;
  };
  const Case cases[] = {
      {"Today from 09:32", w("Today from 09:32", 12), "Today from 09:32", 12},
      {"Today from 09:32", w("Today from 09:32", 10), "Today from 09:32", 10},
      {"Last 20 days (12 loaded)", w("Last 20 days (12 loaded)", 9), "Last 20 days (12 loaded)", 9},
      {"Last 20 days (12 loaded)", w("Last 20 days (12 loaded)", 9) - 1, "Last 20 days", 12},
      {"Today from 09:32", w("Today", 10), "Today", 10},
  };
  for (const Case& c : cases) {
    const ProfileHeaderFit fit = profile_header_fit(c.label, c.room, font, min_size);
    EXPECT_EQ(textbuf_as_str(fit.text), c.want) << c.label << " in " << c.room;
    EXPECT_EQ(fit.size, c.size) << c.label << " in " << c.room;
  }
  const ProfileHeaderFit tight = profile_header_fit("Last 20 days (12 loaded)", w("Last", 9), font, min_size);
  EXPECT_TRUE(textbuf_as_str(tight.text).ends_with("..")) << textbuf_as_str(tight.text);
  EXPECT_EQ(tight.size, min_size);
}

// A row's flash ages on the chart's data clock, not on the frame time: a row of a held
// replay hours behind the frame time that traded 250 ms before the replay's clock shows
// three quarters of its flash, and keeps it while the clock is held; one that traded before
// the flash's length shows none.
TEST(ProfileColumns, AFlashAgesOnTheChartsDataClock) {
  constexpr int64_t kData = 1'700'000'000'000'000'000, kMs = 1'000'000;
  const struct {
    int64_t traded_ago_ms;
    double fade;
  } cases[] = {{250, 0.75}, {0, 1.0}, {1'000, 0.0}, {5'000, 0.0}};
  const ChartStyle style = testing::first_theme_style();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.traded_ago_ms);
    ProfileChart ch;
    ChartProfile p;
    p.rows = {{5, 9, 9, 1, kData - c.traded_ago_ms * kMs, 3, 1, 10'000}};
    ch.profiles = {p};
    ch.feeds.assign(1, CandleFeed{});
    ch.feeds[0].row_prices = ch.rows;
    CandleChartInput in = testing::candle_ready(ch.bars);
    in.feeds = ch.feeds;
    in.profiles = ch.profiles;
    in.clock_data_ns = kData;
    in.clock_wall_ns = kData + 3'600'000 * kMs;  // the frame time an hour on
    in.clock_speed = 0;                          // held
    ch.st.dirty = true;
    const int64_t frame = in.clock_wall_ns + 40 * kMs;
    candle_chart_scene(ch.st, in, testing::cents_instrument(), style, frame, ch.scene);
    const uint32_t q = ch.st.layout->feeds[0].q_cells;
    const Rgba base = alpha_scaled(style.accent, 0.35);
    const auto alpha = [&] { return static_cast<double>(ch.scene.quads[q].color >> 24); };
    EXPECT_NEAR(alpha(), (base >> 24) * c.fade, 1.0);
    // Later frames of the held clock keep it as it is.
    candle_chart_scene(ch.st, in, testing::cents_instrument(), style, frame + 500 * kMs, ch.scene);
    EXPECT_NEAR(alpha(), (base >> 24) * c.fade, 1.0);
  }
}

}  // namespace
}  // namespace qx::scene
