#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene/flow/heat.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/flow/tests/flow_fixture.hpp"

namespace qx::scene {
namespace {

using test::HeatFixture;

TEST(HeatGolden, BubblesLabelsTagsAndAxes) {
  HeatFixture f;
  f.frame();
  test::expect_golden("heat_default.txt", scene_dump(f.scene));
  EXPECT_FALSE(scene_has_nan(f.scene));
}

TEST(HeatChart, StatusTextsAndLegends) {
  HeatFixture f;
  f.in.live = false;
  f.frame();
  EXPECT_EQ(f.text(f.st.slots.live), "PAUSED  (double-click the time axis)");
  EXPECT_EQ(f.text(f.st.slots.volume_legend), "Volume: sold (red) and bought (green)");
  HeatFixture cb;
  cb.style = test::theme_style("midnight", true);
  cb.frame();
  EXPECT_EQ(cb.text(cb.st.slots.live), "LIVE");
  EXPECT_EQ(cb.text(cb.st.slots.volume_legend), "Volume: sold (orange) and bought (blue)");
  // The legend, the histogram's title and the status line each lie on a box drawn after
  // the bars under them, so heat that reaches the top of a short plot leaves them readable.
  for (const auto& [box, text] : {std::pair{f.st.slots.legend_boxes, f.st.slots.hist_title},
                                  std::pair{f.st.slots.legend_boxes + 1, f.st.slots.volume_legend},
                                  std::pair{f.st.slots.legend_boxes + 2, f.st.slots.status}}) {
    const Quad& q = f.scene.quads[box];
    const TextRun& t = f.scene.texts[text];
    const float w = scene_text_width(f.text(text), t.size_px, false);
    const float left = t.align == 2 ? t.pos[0] - w : t.pos[0];
    EXPECT_LE(q.rect[0], left) << f.text(text);
    EXPECT_GE(q.rect[0] + q.rect[2], left + w) << f.text(text);
    EXPECT_LE(q.rect[1], t.pos[1] - t.size_px / 2) << f.text(text);
    EXPECT_GE(q.rect[1] + q.rect[3], t.pos[1] + t.size_px / 2) << f.text(text);
  }
  EXPECT_GT(f.st.slots.legend_boxes, std::max(f.st.body.sold_bars, f.st.body.hist_ask));
  // The heat's levels and the price's path are lines, drawn after every quad: the boxes are
  // the scene's over band, drawn after the body's and the chart's lines, so those never run
  // through the texts; lines that later layers add come after the band's mark.
  EXPECT_EQ(f.scene.over_quads_first, f.st.slots.price_tag);
  EXPECT_EQ(f.scene.over_quads_end, f.st.slots.legend_boxes + 4);
  const auto& b = f.st.body;
  for (const uint32_t line : {b.last_line, b.bid_lines, b.ask_lines, b.bid_strokes, b.ask_strokes,
                              f.st.slots.price_ticks, f.st.slots.crosshair, f.st.slots.hist_sep})
    EXPECT_LT(line, f.scene.over_lines_first) << line;
  EXPECT_EQ(f.scene.over_lines_first, f.scene.lines.size()) << "the chart's own lines all lie under the boxes";
  HeatFixture off;
  off.in.volume_rect.h = 0;
  off.in.hist_rect.w = 0;
  off.in.status = "";
  off.frame();
  EXPECT_EQ(off.text(off.st.slots.volume_legend), "");
  EXPECT_EQ(off.scene.lines[off.st.slots.hist_sep].width, 0.0f);
  EXPECT_EQ(off.text(off.st.slots.status), "");
  EXPECT_EQ(off.scene.quads[off.st.slots.legend_boxes].rect[2], 0.0f);
  EXPECT_EQ(off.scene.quads[off.st.slots.legend_boxes + 1].rect[2], 0.0f);
  EXPECT_EQ(off.scene.quads[off.st.slots.legend_boxes + 2].rect[2], 0.0f);
}

// The top row's title and live word never overlap: on a narrow panel the pause
// hint goes first, then the words after the symbol, then the live word; the
// symbol always stays.
TEST(HeatChart, TopRowTextsNeverOverlap) {
  struct Case {
    float axis_x;
    bool live;
    const char* title;
    const char* word;
  } cases[] = {
      {700, false, "BTCUSDT   Resting orders", "PAUSED  (double-click the time axis)"},
      {700, true, "BTCUSDT   Resting orders", "LIVE"},
      {330, false, "BTCUSDT   Resting orders", "PAUSED"},
      {230, true, "BTCUSDT   Resting orders", "LIVE"},
      {170, true, "BTCUSDT", "LIVE"},
      {170, false, "BTCUSDT", "PAUSED"},
      {80, true, "BTCUSDT", ""},
      {40, false, "BTCUSDT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis_x << (c.live ? " live" : " paused"));
    HeatFixture f;
    f.in.axis_x = c.axis_x;
    f.in.live = c.live;
    f.in.title = "BTCUSDT   Resting orders";
    f.in.title_short = "BTCUSDT";
    f.frame();
    EXPECT_EQ(f.text(f.st.slots.title), c.title);
    EXPECT_EQ(f.text(f.st.slots.live), c.word);
    if (*c.word == 0) continue;
    const TextRun& t = f.scene.texts[f.st.slots.title];
    const TextRun& w = f.scene.texts[f.st.slots.live];
    const float title_right = t.pos[0] + scene_text_width(f.text(f.st.slots.title), t.size_px, false);
    const float word_left = w.pos[0] - scene_text_width(f.text(f.st.slots.live), w.size_px, false);
    EXPECT_LT(title_right, word_left);
    // The same frame again leaves the row as it was.
    f.scene.text_dirty.ranges.clear();
    f.frame();
    EXPECT_TRUE(f.scene.text_dirty.ranges.empty());
  }
}

// The status line stays inside the plot: a narrow plot drops its note in
// parentheses, then cuts it with "..".
TEST(HeatChart, StatusLineFitsThePlot) {
  const std::string full = "Showing resting orders since 06:03:00 (this chart opened; earlier books were not recorded)";
  struct Case {
    float plot_w;
    const char* want;  // "" for a cut text
  } cases[] = {
      {900, "Showing resting orders since 06:03:00 (this chart opened; earlier books were not recorded)"},
      {400, "Showing resting orders since 06:03:00"},
      {160, ""},
      {60, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plot_w);
    HeatFixture f;
    scene_clear(f.scene, c.plot_w + 180, 480);
    f.in.plot.w = c.plot_w;
    f.in.axis_x = c.plot_w + 80;
    f.in.hist_rect.x = c.plot_w;
    f.in.status = full;
    f.frame();
    const std::string got = f.text(f.st.slots.status);
    const TextRun& t = f.scene.texts[f.st.slots.status];
    if (*c.want) {
      EXPECT_EQ(got, c.want);
    } else {
      ASSERT_GE(got.size(), 3u);
      EXPECT_EQ(got.substr(got.size() - 2), "..");
      EXPECT_EQ(full.compare(0, got.size() - 2, got, 0, got.size() - 2), 0) << got;
    }
    EXPECT_LE(t.pos[0] + scene_text_width(got, t.size_px, false), f.in.plot.x + f.in.plot.w);
  }
}

TEST(HeatChart, AxisSteps) {
  EXPECT_EQ(heat_price_step(120), 200);
  EXPECT_EQ(heat_price_step(1), 1);
  EXPECT_EQ(heat_price_step(3), 5);
  EXPECT_EQ(heat_price_step(1e30), INT64_MAX);
  EXPECT_EQ(heat_time_step(130e9), 300'000'000'000);
  EXPECT_EQ(heat_time_step(13e9), 15'000'000'000);
  EXPECT_EQ(heat_time_step(1e15), 7 * 86'400'000'000'000);
}

TEST(HeatChart, CrosshairOnlyInsideThePlot) {
  HeatFixture f;
  const Rect p = f.in.plot;
  for (const auto& [x, y, shown] :
       {std::tuple{p.x, p.y, true}, std::tuple{p.x + p.w, p.y + 5, false}, std::tuple{p.x + 5, p.y + p.h, false}}) {
    f.in.hover = std::array<float, 2>{x, y};
    f.frame();
    EXPECT_EQ(f.scene.lines[f.st.slots.crosshair].width > 0, shown) << x << ' ' << y;
    EXPECT_EQ(f.text(f.st.slots.readout).empty(), !shown);
  }
}

// The hover readout stands on a box in the panel's colour while it shows, so heat that
// reaches the top of a short plot runs under the box, not under its words.
TEST(HeatChart, HoverReadoutLiesOnABox) {
  HeatFixture f;
  const Rect p = f.in.plot;
  f.in.hover = std::array<float, 2>{p.x + 40, p.y + 40};
  f.frame();
  const Quad& q = f.scene.quads[f.st.slots.legend_boxes + 3];
  const TextRun& t = f.scene.texts[f.st.slots.readout];
  const float w = scene_text_width(f.text(f.st.slots.readout), t.size_px, true);
  ASSERT_GT(w, 0.0f);
  EXPECT_LE(q.rect[0], t.pos[0]);
  EXPECT_GE(q.rect[0] + q.rect[2], t.pos[0] + w);
  EXPECT_LE(q.rect[1], t.pos[1] - t.size_px / 2);
  EXPECT_GE(q.rect[1] + q.rect[3], t.pos[1] + t.size_px / 2);
  EXPECT_EQ(q.color & 0xFFFFFFu, f.style.bg & 0xFFFFFFu);
  EXPECT_GT(q.color >> 24, 0u);
  f.in.hover = std::array<float, 2>{p.x + p.w + 5, p.y + 40};
  f.frame();
  EXPECT_EQ(f.scene.quads[f.st.slots.legend_boxes + 3].rect[2], 0.0f);
}

TEST(HeatChart, APriceLabelUnderTheHostsButtonIsLeftOut) {
  HeatFixture f;
  f.frame();
  test::expect_axis_label_left_out_under_cover(f.scene, f.st.slots.price_labels, 48, [&] { f.frame(); });
}

TEST(HeatChart, SecondIdenticalPaintLeavesNothingDirty) {
  HeatFixture f;
  f.frame();
  test::clear_dirty(f.scene);
  f.frame();
  EXPECT_EQ(scene_dirty_count(f.scene), 0u);
}

TEST(HeatBubbles, LargeOnlyLabelsTheTopQuarter) {
  HeatFixture f;
  f.trades.clear();
  for (int q = 1; q <= 4; ++q)
    f.trades.push_back({f.in.time_view.t_ref - q * 40'000'000'000, 40'480.0 + 8 * q, 1.0 * q, q, 1});
  f.in.bubble_labels = 1;
  f.frame();
  uint32_t shown = 0;
  for (uint32_t j = 0; j < 256; ++j) shown += !f.text(f.st.slots.labels + j).empty();
  EXPECT_EQ(shown, 1u);
  EXPECT_EQ(f.text(f.st.slots.labels), "4");
  // The quarter follows the trade list: a longer list of small trades lowers it, a list
  // with the same length but other sizes is selected again rather than taken from before.
  const auto labels = [&] {
    f.frame();
    uint32_t n = 0;
    for (uint32_t j = 0; j < 256; ++j) n += !f.text(f.st.slots.labels + j).empty();
    return n;
  };
  for (int q = 5; q <= 8; ++q)
    f.trades.push_back({f.in.time_view.t_ref - q * 40'000'000'000, 40'480.0 + 8 * q, 1.0, 1, 1});
  EXPECT_EQ(labels(), 2u);  // sizes 1 x 5, 2, 3, 4: the top quarter starts at 3
  EXPECT_EQ(labels(), 2u);
  std::vector<HeatTrade> other = f.trades;
  for (HeatTrade& t : other) t.qty = 4;
  f.trades.swap(other);
  EXPECT_EQ(labels(), 8u);
}

TEST(HeatBubbles, FullDetailLabelsAreNeverCut) {
  HeatFixture f;
  f.trades = {{f.in.time_view.t_ref - 200'000'000'000, 40'500, 1e9, 123'456'789, 1}};
  f.in.bubble_labels = 0;
  set_number_detail_mode(kDetailFull);
  f.frame();
  set_number_detail_mode(kDetailShort);
  const std::string t = f.text(f.st.slots.labels);
  ASSERT_EQ(f.st.bubbles.size(), 1u);
  EXPECT_NE(t, "12345678");
  EXPECT_TRUE(t == "123.5M" || t == "123M" || t == "\xE2\x80\xA6") << "[" << t << "]";
}

// Greedy label placement against a plain O(n^2) model in Python.
TEST(HeatBubbles, PlacementMatchesPythonModel) {
  std::mt19937_64 rng(3);
  std::ostringstream in, want;
  for (int round = 0; round < 6; ++round) {
    HeatFixture f;
    f.trades.clear();
    for (int i = 0; i < 400; ++i) {
      const int64_t q = static_cast<int64_t>(rng() % 5000) + 1;
      f.trades.push_back({f.in.time_view.t_ref - static_cast<int64_t>(rng() % 600) * 1'000'000'000,
                          40'400.0 + static_cast<double>(rng() % 200), static_cast<double>(q), q, 1});
    }
    f.in.bubble_labels = 0;
    // The status line's width comes from the proportional face's advances; the plot-text
    // table below keeps sizes clear of it.
    f.in.status = {};
    f.frame();
    // The last-price tag at the plot's right edge, then the level tag's box (12 px labels,
    // tags at 0.92 of that).
    const Rect& pl = f.in.plot;
    const float ty = static_cast<float>(price_scale_y(f.in.price_scale, static_cast<double>(*f.in.last_ticks)));
    in << "R " << f.st.bubbles.size() << ' ' << pl.x + pl.w - 60 << ' ' << ty - 8 << " 60 16";
    const float fs = 0.92f * 12;
    for (const LevelTag& t : f.st.level_tags)
      in << ' ' << t.x + pl.x - 3 << ' ' << t.y - 0.68f * fs << ' ' << static_cast<float>(t.text_len) * fs * 0.62f + 6
         << ' ' << 1.36f * fs;
    in << '\n';
    for (const HeatBubble& b : f.st.bubbles) {
      char buf[32];
      const size_t n = scene_fmt_size(number_detail_mode(), b.qty, 0, false, buf, sizeof buf);
      in << b.qty << ' ' << b.x << ' ' << b.y << ' ' << b.r << ' ' << n << '\n';
      want << static_cast<int>(b.place) << '\n';
    }
  }
  EXPECT_EQ(test::run_python("labels_ref.py", in.str()), want.str());
}

TEST(HeatMarks, TagsClampLengthsAndHighlightOutsized) {
  HeatFixture f;
  f.st.level_tags.clear();
  for (const float size : {1.5f, 1.5f, 3.0f, 12.0f}) {
    LevelTag t;
    t.x = 20;
    t.y = 100 + 20 * static_cast<float>(f.st.level_tags.size());
    std::memcpy(t.text, "1.5k", 4);
    t.text_len = 4;
    t.size = size;
    f.st.level_tags.push_back(t);
  }
  f.st.level_tags[1].text_len = 255;  // beyond the record: clamped, never read past it
  f.frame();
  const auto [hf, ht] = hot_size_colors(f.style, 0.35f);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(f.scene.quads[f.st.slots.tag_boxes + i].color == hf, i == 3) << i;
  EXPECT_LE(f.text(f.st.slots.tag_texts + 1).size(), 44u);
}

// A tag's value saturates only at the 64-bit limit: a level of 9.21e14 keeps 9.21e18 and
// stays under a threshold that the saturated value would reach.
TEST(HeatMarks, AHugeLevelKeepsItsValueBelowTheLimit) {
  HeatFixture f;
  f.style.size_hot_x = 1.4995f;  // the sum saturates at 2^64 - 1, so T is about 9.2203e18
  f.st.level_tags.clear();
  for (const float size : {9.21e14f, 9.19e14f, 9.19e14f}) {
    LevelTag t;
    t.x = 20;
    t.y = 100 + 20 * static_cast<float>(f.st.level_tags.size());
    std::memcpy(t.text, "9T", 2);
    t.text_len = 2;
    t.size = size;
    f.st.level_tags.push_back(t);
  }
  f.frame();
  const auto [hf, ht] = hot_size_colors(f.style, 0.35f);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(f.scene.quads[f.st.slots.tag_boxes + i].color, hf) << i;
}

// The texts drawn over the plot, each as the rectangle it covers: the last-price tag and the
// level tags by their boxes, the bubbles' sizes, the status line and the hover readout by
// their runs (monospaced glyphs advance 0.6021 em; the status line is measured the way the
// renderer culls it).
struct PlotText {
  std::string what;
  Rect r;
};

std::vector<PlotText> plot_texts(const HeatFixture& f) {
  std::vector<PlotText> out;
  const auto quad = [&](const std::string& what, uint32_t slot) {
    const Quad& q = f.scene.quads.at(slot);
    if (q.rect[2] > 0 && q.rect[3] > 0) out.push_back({what, {q.rect[0], q.rect[1], q.rect[2], q.rect[3]}});
  };
  const auto run = [&](const std::string& what, uint32_t slot) {
    const TextRun& t = f.scene.texts.at(slot);
    const std::string text = f.text(slot);
    if (text.empty()) return;
    float n = 0;
    for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
    const float w = t.font == 1 ? n * 0.6021f * t.size_px + 0.01f * n : scene_text_width(text, t.size_px, false);
    const float x = t.align == 1 ? t.pos[0] - w / 2 : t.align == 2 ? t.pos[0] - w : t.pos[0];
    out.push_back({what + " \"" + text + "\"", {x, t.pos[1] - t.size_px / 2, w, t.size_px}});
  };
  quad("price tag", f.st.body.tag_quad);
  for (uint32_t i = 0; i < 20; ++i)
    if (!f.text(f.st.slots.tag_texts + i).empty())
      quad("level tag " + f.text(f.st.slots.tag_texts + i), f.st.slots.tag_boxes + i);
  for (uint32_t j = 0; j < 256; ++j) run("bubble size", f.st.slots.labels + j);
  run("status", f.st.slots.status);
  run("readout", f.st.slots.readout);
  return out;
}

LevelTag make_tag(float x, float y, std::string_view text) {
  LevelTag t;
  t.x = x;
  t.y = y;
  std::memcpy(t.text, text.data(), text.size());
  t.text_len = static_cast<uint8_t>(text.size());
  t.size = 100;
  return t;
}

// One trade whose bubble centre lands at plot pixel (x, y) of the fixture.
HeatTrade trade_at(const HeatFixture& f, double x, double y, int64_t qty) {
  const double x_ref = (f.in.time_view.width - 1) - f.in.time_view.right_margin;
  const double price = 40'560.0 - (y - 24.0) / 4.0;  // the fixture's scale: 40560 at y 24, 4 px a tick
  return {f.in.time_view.t_ref - static_cast<int64_t>(std::llround((x_ref - x) * 1e9)), price, static_cast<double>(qty),
          qty, 1};
}

// No text over the plot runs into another, nor touches it: every pair keeps at least a
// pixel apart, so two numbers side by side never read as one. Level tags keep their rows, and move along
// them rather than vanish where the row has room.
TEST(HeatLabels, NoTextRunsIntoAnother) {
  struct Case {
    const char* name;
    void (*setup)(HeatFixture&);
    size_t tags_shown;
  };
  const Case cases[] = {
      {"a live wall's tag at the right edge on the last price's row",
       [](HeatFixture& f) { f.st.level_tags = {make_tag(563, 264, "2.03 BTC")}; }, 1},
      {"a bubble's size on a level tag",
       [](HeatFixture& f) {
         f.st.level_tags = {make_tag(300, 150, "12.5")};
         f.trades = {trade_at(f, 310, 150, 500)};
         f.in.bubble_labels = 0;
       },
       1},
      {"a bubble's size just left of the price tag",
       [](HeatFixture& f) {
         f.st.level_tags.clear();
         f.trades = {trade_at(f, 556.9, 264, 9)};
         f.in.bubble_labels = 0;
       },
       0},
      {"two sizes side by side",
       [](HeatFixture& f) {
         f.st.level_tags.clear();
         f.trades = {trade_at(f, 200, 120, 9), trade_at(f, 205.73, 120, 9)};
         f.in.bubble_labels = 0;
       },
       0},
      {"a level tag under the status line", [](HeatFixture& f) { f.st.level_tags = {make_tag(20, 40, "0.18 BTC")}; },
       1},
      {"two tags on neighbouring rows whose boxes meet",
       [](HeatFixture& f) {
         f.st.level_tags = {make_tag(200, 100, "1.22 BTC"), make_tag(204, 112, "0.11 BTC")};
       },
       2},
      {"a level tag under the hover readout",
       [](HeatFixture& f) {
         f.st.level_tags = {make_tag(30, 58, "3.5 BTC")};
         f.in.hover = std::array<float, 2>{300, 200};
       },
       1},
      {"a tag whose row is taken end to end",
       [](HeatFixture& f) {
         f.in.status =
             "Showing resting orders since 06:03 at every price of the book the exchange sends us, near or far, "
             "deep or shallow, bid or offer, large or small, old or new";
         f.st.level_tags = {make_tag(300, 40, "9.9 BTC")};
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeatFixture f;
    c.setup(f);
    const std::vector<LevelTag> tags = f.st.level_tags;
    f.frame();
    const std::vector<PlotText> texts = plot_texts(f);
    for (size_t i = 0; i < texts.size(); ++i)
      for (size_t j = i + 1; j < texts.size(); ++j) {
        const Rect &a = texts[i].r, &b = texts[j].r;
        const float gap = 1;
        EXPECT_FALSE(a.x + a.w + gap > b.x && b.x + b.w + gap > a.x && a.y + a.h + gap > b.y && b.y + b.h + gap > a.y)
            << texts[i].what << " at " << a.x << "," << a.y << " " << a.w << "x" << a.h << " runs into "
            << texts[j].what << " at " << b.x << "," << b.y << " " << b.w << "x" << b.h;
      }
    size_t shown = 0;
    for (uint32_t i = 0; i < tags.size(); ++i) {
      if (f.text(f.st.slots.tag_texts + i).empty()) continue;
      ++shown;
      EXPECT_EQ(f.scene.texts[f.st.slots.tag_texts + i].pos[1], tags[i].y) << "tag " << i << " left its row";
    }
    EXPECT_EQ(shown, c.tags_shown);
  }
}

TEST(HeatChart, NaNInputsDrawNoNaN) {
  HeatFixture f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  f.trades.push_back({f.in.time_view.t_ref, std::numeric_limits<double>::quiet_NaN(), nan, INT64_MIN, 1});
  f.trades.push_back({INT64_MIN, 1e300, 1e300, INT64_MAX, 0});
  f.st.dots.push_back({nan, nan, nan, nan, 0});
  f.in.bubble_scale = nan;
  f.in.last_ticks = INT64_MAX;
  f.frame();
  EXPECT_FALSE(scene_has_nan(f.scene)) << scene_dump(f.scene);
}

// The last-price tag stands at the plot's right edge, where the newest trades land: its box
// is drawn after every bubble (in the over band), so a bubble never covers the price's first
// digits; the body's own slot stays empty.
TEST(HeatChart, LastPriceTagLiesOverTheNewestBubbles) {
  HeatFixture f;
  f.trades.push_back(trade_at(f, f.in.plot.w - 20, 24 + 4 * (40'560.0 - 40'500.0), 50));
  f.frame();
  f.frame();
  const uint32_t tag = f.st.body.tag_quad;
  EXPECT_EQ(tag, f.st.slots.price_tag);
  constexpr uint32_t kBubbleQuads = 768;
  EXPECT_GE(tag, f.st.slots.cores + kBubbleQuads);
  EXPECT_GE(tag, f.st.slots.halos + kBubbleQuads);
  EXPECT_GE(tag, f.scene.over_quads_first);
  EXPECT_LT(tag, f.scene.over_quads_end);
  const Quad& q = f.scene.quads[tag];
  EXPECT_EQ(q.rect[2], 60.0f);
  EXPECT_EQ(q.rect[0] + q.rect[2], f.in.plot.x + f.in.plot.w);
  // The bubble drawn there lies under the tag.
  const Quad& core = f.scene.quads[f.st.slots.cores];
  EXPECT_GT(core.rect[2], 0.0f);
  EXPECT_LT(core.rect[0], q.rect[0] + q.rect[2]);
  EXPECT_GT(core.rect[0] + core.rect[2], q.rect[0]);
  for (uint32_t i = 0; i < f.st.slots.marks; ++i)
    if (i != tag) EXPECT_FALSE(f.scene.quads[i].rect[2] == 60.0f && f.scene.quads[i].rect[3] == 16.0f) << i;
}

// The plot's own texts (the last-price tag, the status line) lead the list of placed texts
// and are counted apart from the level tags and the bubbles' sizes placed after them: the
// chart's drawings keep their labels clear of these alone.
TEST(HeatChart, ThePlotsOwnTextsLeadThePlacedTexts) {
  HeatFixture f;
  f.trades.push_back(trade_at(f, f.in.plot.w - 20, 24 + 4 * (40'560.0 - 40'500.0), 50));
  f.frame();
  ASSERT_EQ(f.st.own_texts, 2u) << "the price tag and the status line";
  ASSERT_GT(f.st.placed.size(), f.st.own_texts) << "the bubble's size follows";
  const Rect& tag = f.st.placed[0];
  EXPECT_EQ(tag.x + tag.w, f.in.plot.x + f.in.plot.w);
  EXPECT_EQ(tag.w, 60.0f);
  const Rect& status = f.st.placed[1];
  EXPECT_GT(status.y, f.in.plot.y);
  EXPECT_LT(status.y, f.in.plot.y + 34);
}

}  // namespace
}  // namespace qx::scene
