// Renders the chart's modes through the panel renderer and writes PNGs with a
// contact sheet for a person to look at: the heat map waiting and live in two
// looks (the heat raster drawn by the GPU from the layer inputs built here),
// the profile mode and the profile columns, and the whole chart panel in each
// of its modes. Each shot must draw content; in the live heat maps the plot
// must show heat, not only the background.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "render/fonts.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/nav/quad_util.hpp"
#include "scene/style.hpp"
#include "sdk/host/fund_snapshot.hpp"
#include "sdk/panels/chart/heat_feed.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/tests/heat_fixture.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"
#include "sdk/panels/chart/tpo_mode.hpp"
#include "sdk/panels/chart/tpo_profile_columns.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk {
namespace {

class ChartModeShots : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    auto gl = render::HeadlessGl::create();
    ASSERT_TRUE(gl) << gl.error();
    gl_ = std::move(*gl);
    auto r = render::Renderer::create(false, 1.0f);
    ASSERT_TRUE(r) << render::render_error_text(r.error());
    r_ = std::move(*r);
    const scene::Theme* t = scene::theme_by_name("midnight");
    r_->glyph_atlas().set_fonts(render::skin_font_definitions(t->ui_font, t->mono_font));
    style_ = scene::chart_style_from_theme(*t, false);
    const char* d = std::getenv("QX_SHOT_DIR");
    dir_ = d ? std::filesystem::path(d) : std::filesystem::path(::testing::TempDir()) / "chartmodes_shots";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    r_.reset();
    if (gl_) EXPECT_EQ(gl_->errors(), 0) << "the GL debug callback reported errors";
  }
  // Renders a scene, writes it and returns its pixels.
  std::vector<uint8_t> shoot(const std::string& name, scene::PanelScene& s, int w, int h) {
    const uint32_t t = r_->new_panel_target();
    render::PaintedPanel p{t, &s, 0, 0, float(w), float(h), 1.0f};
    r_->render_frame({&p, 1});
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    glGetTextureImage(r_->panel_texture(t), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
    const std::string path = (dir_ / (name + ".png")).string();
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4), 0) << path;
    written_.push_back(path);
    EXPECT_FALSE(render::shape_limit_hit()) << name;
    return px;
  }
  // Pixels of a rectangle that differ from the colour at its top-left corner.
  static size_t varied(const std::vector<uint8_t>& px, int w, int x0, int y0, int x1, int y1) {
    const uint8_t* ref = &px[(size_t(y0) * size_t(w) + size_t(x0)) * 4];
    size_t n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        n += p[0] != ref[0] || p[1] != ref[1] || p[2] != ref[2];
      }
    return n;
  }
  void contact_sheet() {
    ASSERT_EQ(std::system("command -v montage > /dev/null"), 0)
        << "montage is missing: install the Debian package imagemagick";
    std::string cmd = "montage -geometry +6+6 -background '#404040'";
    for (const auto& w : written_) cmd += " '" + w + "'";
    cmd += " '" + (dir_ / "contact_sheet.png").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "montage failed";
  }
  std::unique_ptr<render::HeadlessGl> gl_;
  std::unique_ptr<render::Renderer> r_;
  scene::ChartStyle style_{};
  std::filesystem::path dir_;
  static inline std::vector<std::string> written_;  // every shot of the run, for one contact sheet
};

TEST_F(ChartModeShots, HeatMapWaitingAndLive) {
  core::Instrument inst;
  inst.id = 1;
  inst.symbol = *core::symbol_from_text("BTCUSDT");
  inst.price_exp = 1;
  struct Case {
    const char* name;
    HeatPalette palette;
    HeatMode mode;
    bool extras;
    int columns;
  } cases[] = {{"heat_waiting", HeatPalette::Split, HeatMode::Deep, false, 0},
               {"heat_split_deep", HeatPalette::Split, HeatMode::Deep, false, 600},
               {"heat_thermal_profile_volume_lots", HeatPalette::Thermal, HeatMode::Classic, true, 600}};
  std::vector<std::unique_ptr<scene::PanelScene>> keep;
  for (const auto& c : cases) {
    test::HeatWriter w(256, 1 << 18);
    w.raw_best = {12'000, 12'002, 1, 2};
    w.raw_base = 12'000;
    w.column_ns = 400'000'000;
    std::mt19937_64 rng(9);
    for (int64_t i = 0; i < c.columns; ++i) w.column(i, i % 50 == 0, rng);
    HeatFeed f;
    f.wall_clock = test::still_wall_clock();
    f.settings.palette = c.palette;
    f.settings.mode = c.mode;
    if (c.extras) {
      f.settings.hist = HeatHist::Both;
      f.settings.volume = true;
      f.settings.lots = HeatLots::Absolute;
      f.settings.lot_abs = 3000;
    }
    auto scene = std::make_unique<scene::PanelScene>();
    HeatFrameInput in;
    in.geometry = HeatViewGeometry{1, 256, w.column_ns};
    in.clock = HeatClock{c.columns * w.column_ns, 0, 1000};
    in.ring = w.shared();
    for (int k = 0; k < 40; ++k) {
      heat_feed_update(f, in, inst, style_, int64_t(k) * 16'000'000, 900, 480, *scene);
      if (!f.layer_result.missing && k > 4) break;
    }
    // The renderer clears its uploads: build once more so the shot shows a steady frame.
    // The event's countdown beside its line stands on no other text (the footprint's
    // bottom cell numbers lie just above the lane, where the label would start).
    const auto run_box = [&](const scene::TextRun& r) {
      const std::string_view t(reinterpret_cast<const char*>(scene->text_bytes.data()) + r.text_off, r.text_len);
      const float w = scene::scene_text_width(t, r.size_px, r.font == 1);
      const float x0 = r.align == 0 ? r.pos[0] : r.align == 1 ? r.pos[0] - w / 2 : r.pos[0] - w;
      return std::array<float, 4>{x0, r.pos[1] - r.size_px / 2, x0 + w, r.pos[1] + r.size_px / 2};
    };
    size_t countdowns = 0;
    for (size_t i = 0; i < scene->texts.size(); ++i) {
      const scene::TextRun& label = scene->texts[i];
      const std::string_view lt(reinterpret_cast<const char*>(scene->text_bytes.data()) + label.text_off,
                                label.text_len);
      if (!lt.starts_with("FOMC ") || (label.color >> 24) == 0) continue;
      ++countdowns;
      const auto a = run_box(label);
      for (size_t k = 0; k < scene->texts.size(); ++k) {
        const scene::TextRun& r = scene->texts[k];
        if (k == i || r.text_len == 0 || (r.color >> 24) == 0) continue;
        const auto o = run_box(r);
        EXPECT_FALSE(a[0] < o[2] && o[0] < a[2] && a[1] < o[3] && o[1] < a[3])
            << c.name << ": \"" << lt << "\" stands on \""
            << std::string_view(reinterpret_cast<const char*>(scene->text_bytes.data()) + r.text_off, r.text_len)
            << "\"";
      }
    }
    if (std::string_view(c.name) == "wired_footprint") EXPECT_EQ(countdowns, 1u) << "the footprint shows the countdown";
    const auto px = shoot(c.name, *scene, 900, 480);
    const auto& L = f.layout;
    const size_t plot_varied = varied(px, 900, 2, int(L.m) + 2, int(L.w) - 2, int(L.m + L.h) - 2);
    if (c.columns == 0) {
      EXPECT_EQ(f.status, kHeatWaitingText);
    } else {
      EXPECT_GT(plot_varied, size_t(L.w * L.h / 20)) << c.name << ": the plot shows heat";
    }
    keep.push_back(std::move(scene));
  }
  contact_sheet();
}

// The heat map in the smallest panes a dock leaves it: the line "Showing resting orders
// since ..." stands inside the plot where the plot has room for it and is left out where
// it has none, so no time label, price label, title or line runs through its words; the
// live word gives way to the last price's tag that a plot too short for it pushes up.
TEST_F(ChartModeShots, TheSmallestHeatPaneKeepsItsTextsApart) {
  core::Instrument inst;
  inst.id = 1;
  inst.symbol = *core::symbol_from_text("BTCUSDT");
  inst.price_exp = 1;
  test::HeatWriter w(256, 1 << 18);
  w.raw_best = {12'000, 12'002, 1, 2};
  w.raw_base = 12'000;
  w.column_ns = 400'000'000;
  std::mt19937_64 rng(9);
  // A minute of columns in a four-minute window: the line tells since when.
  for (int64_t i = 0; i < 150; ++i) w.column(i, i % 50 == 0, rng);
  const auto text_of = [](const scene::PanelScene& sc, const scene::TextRun& r) {
    return std::string_view(reinterpret_cast<const char*>(sc.text_bytes.data()) + r.text_off, r.text_len);
  };
  const auto box_of = [&](const scene::PanelScene& sc, const scene::TextRun& r) {
    const float tw = scene::scene_text_width(text_of(sc, r), r.size_px, r.font == 1);
    const float x0 = r.align == 0 ? r.pos[0] : r.align == 1 ? r.pos[0] - tw / 2 : r.pos[0] - tw;
    return std::array<float, 4>{x0, r.pos[1] - r.size_px / 2, x0 + tw, r.pos[1] + r.size_px / 2};
  };
  std::vector<std::unique_ptr<scene::PanelScene>> keep;
  for (const int h : {24, 30, 36, 42, 48, 56, 64, 80, 120}) {
    SCOPED_TRACE(testing::Message() << "a pane " << h << " pixels tall");
    HeatFeed f;
    f.wall_clock = test::still_wall_clock();
    auto scene = std::make_unique<scene::PanelScene>();
    HeatFrameInput in;
    in.geometry = HeatViewGeometry{1, 256, w.column_ns};
    in.clock = HeatClock{150 * w.column_ns, 0, 1000};
    in.ring = w.shared();
    for (int k = 0; k < 40; ++k) {
      heat_feed_update(f, in, inst, style_, int64_t(k) * 16'000'000, 560, float(h), *scene);
      if (!f.layer_result.missing && k > 4) break;
    }
    if (h >= 42) EXPECT_TRUE(f.status.starts_with("Showing resting orders since ")) << f.status;
    ASSERT_FALSE(f.status.empty());
    const scene::PanelScene& sc = *scene;
    const HeatLayout& L = f.layout;
    // The status line as drawn: whole, or cut with "..".
    const auto is_status = [&](std::string_view t) {
      return t.size() > 2 && std::string_view(f.status).starts_with(t.ends_with("..") ? t.substr(0, t.size() - 2) : t);
    };
    std::optional<std::array<float, 4>> status;
    std::vector<std::pair<std::array<float, 4>, std::string_view>> shown;
    for (const scene::TextRun& r : sc.texts) {
      if (r.text_len == 0 || (r.color >> 24) == 0) continue;
      const std::string_view t = text_of(sc, r);
      if (is_status(t)) status = box_of(sc, r);
      shown.push_back({box_of(sc, r), t});
    }
    // Room for the line on its box (a point above and below its words) inside the plot.
    const float label = std::min(style_.font_px * L.s, std::max(std::round(style_.row_px * L.s), 4.0f));
    EXPECT_EQ(status.has_value(), L.plot.h >= label + 2 * L.s) << "the plot is " << L.plot.h << " pixels tall";
    // No two texts meet: the line, the title, the live word, the axes' labels, the price's tag.
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j) {
        const auto &a = shown[i].first, &b = shown[j].first;
        EXPECT_FALSE(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3])
            << "\"" << shown[i].second << "\" runs into \"" << shown[j].second << "\"";
      }
    if (status) {
      EXPECT_GE((*status)[1], L.plot.y) << "the line stands inside the plot";
      EXPECT_LE((*status)[3], L.plot.y + L.plot.h);
      // Every line that runs through its words lies under the box it stands on.
      for (size_t i = sc.over_lines_first; i < sc.lines.size(); ++i) {
        const scene::Line& l = sc.lines[i];
        if (l.width <= 0 || (l.color >> 24) == 0) continue;
        const float x0 = std::min(l.p0[0], l.p1[0]), x1 = std::max(l.p0[0], l.p1[0]);
        const float y0 = std::min(l.p0[1], l.p1[1]), y1 = std::max(l.p0[1], l.p1[1]);
        EXPECT_FALSE(x0 <= (*status)[2] && (*status)[0] <= x1 && y0 <= (*status)[3] && (*status)[1] <= y1)
            << "line " << i << " runs through the status line";
      }
    }
    shoot("heat_pane_" + std::to_string(h), *scene, 560, h);
    // The pointer over the plot: the readout stands under the line where the plot has room
    // for both, else in the line's place, and never below the plot.
    if (L.plot.h >= 1) {
      in.hover = std::array<float, 2>{L.plot.x + L.plot.w * 0.3f, L.plot.y + L.plot.h / 2};
      heat_feed_update(f, in, inst, style_, 41 * 16'000'000, 560, float(h), *scene);
      std::optional<std::array<float, 4>> readout, line;
      std::vector<std::pair<std::array<float, 4>, std::string_view>> axes;
      for (const scene::TextRun& r : sc.texts) {
        if (r.text_len == 0 || (r.color >> 24) == 0) continue;
        const std::string_view t = text_of(sc, r);
        if (!f.readout.empty() && t == f.readout)
          readout = box_of(sc, r);
        else if (is_status(t))
          line = box_of(sc, r);
        else if (r.pos[1] >= L.m + L.h0 || r.pos[1] <= L.m)
          axes.push_back({box_of(sc, r), t});
      }
      const bool below = L.plot.h >= 34 * L.s + label / 2 + L.s;
      EXPECT_EQ(readout.has_value(), !f.readout.empty() && L.plot.h >= label + 2 * L.s) << "the plot is " << L.plot.h;
      EXPECT_EQ(line.has_value(), below && status.has_value()) << "the plot is " << L.plot.h;
      if (readout) {
        EXPECT_GE((*readout)[1], L.plot.y);
        EXPECT_LE((*readout)[3], L.plot.y + L.plot.h);
        for (const auto& [box, text] : axes)
          EXPECT_FALSE(box[0] < (*readout)[2] && (*readout)[0] < box[2] && box[1] < (*readout)[3] &&
                       (*readout)[1] < box[3])
              << "the readout runs into \"" << text << "\"";
        if (line) EXPECT_GE((*readout)[1], (*line)[3]) << "the readout stands under the line";
      }
      if (readout) shoot("heat_pane_" + std::to_string(h) + "_hover", *scene, 560, h);
    }
    keep.push_back(std::move(scene));
  }
  contact_sheet();
}

TEST_F(ChartModeShots, ProfileModeAndProfileColumns) {
  core::Instrument inst;
  inst.id = 2;
  inst.symbol = *core::symbol_from_text("ES");
  inst.session.open = 570;
  inst.session.close = 960;
  // Three sessions of letters.
  std::vector<std::vector<scene::TpoRow>> rows(3);
  std::vector<std::vector<uint16_t>> letters(3);
  std::vector<scene::TpoProfileRecord> profiles;
  for (int d = 0; d < 3; ++d) {
    for (int64_t p = 4000; p < 4024; ++p) {
      const uint32_t at = uint32_t(letters[size_t(d)].size());
      for (uint16_t k = 0; k < 13; ++k)
        if ((k * 5 + p + d) % 7 > std::abs(int(p) - 4012) / 3) letters[size_t(d)].push_back(k);
      const uint32_t len = uint32_t(letters[size_t(d)].size()) - at;
      if (len) rows[size_t(d)].push_back({p, len, at, len});
    }
    scene::TpoProfileRecord r;
    r.rows = rows[size_t(d)];
    r.period_letters = letters[size_t(d)];
    r.poc = 4012;
    r.value_area = scene::TpoRange{4006, 4018};
    r.seq = d;
    r.start_ns = int64_t(d) * 86'400'000'000'000;
    r.periods = 13;
    profiles.push_back(r);
  }
  scene::TpoView view;
  view.profiles = profiles;
  TpoModeState mode;
  scene::TpoSceneState st;
  scene::PanelScene tpo;
  tpo.scale = 1;
  tpo.size[0] = 900;
  tpo.size[1] = 440;
  // Before the first trades: the text in the middle of the panel, nothing else.
  tpo_mode_scene(mode, st, nullptr, 0, inst, style_, tpo);
  const auto wait = shoot("tpo_waiting", tpo, 900, 440);
  EXPECT_GT(varied(wait, 900, 300, 200, 600, 240), size_t(0)) << "the waiting text";
  EXPECT_EQ(varied(wait, 900, 0, 0, 900, 180), size_t(0)) << "no grid or labels over the empty chart";
  for (int i = 0; i < 3; ++i) tpo_mode_scene(mode, st, &view, 1, inst, style_, tpo);
  const auto px = shoot("tpo_three_sessions", tpo, 900, 440);
  EXPECT_GT(varied(px, 900, 0, 0, 900, 440), size_t(900 * 440 / 20));
  // Large cubes: the columns are fitted wide enough to draw them square.
  TpoOptions large;
  large.cube_size = 2;
  profile_set_options(mode, st, large);
  for (int i = 0; i < 3; ++i) tpo_mode_scene(mode, st, &view, 1, inst, style_, tpo);
  shoot("tpo_large_cubes", tpo, 900, 440);
  ASSERT_FALSE(st.hit_rows.empty());
  EXPECT_FLOAT_EQ(st.hit_rows.front().cube_w, st.hit_rows.front().bottom - st.hit_rows.front().top);

  // Profile columns over a plain pane.
  scene::PanelScene cols;
  scene::scene_clear(cols, 900, 400);
  const uint32_t bg = scene::scene_alloc_quads(cols, 1).first;
  scene::scene_set_quad(cols, bg, scene::make_quad(0, 0, 900, 400, style_.bg));
  std::vector<BarSlot> slots;
  for (int64_t i = 0; i < 120; ++i) slots.push_back({i, i * 60'000'000'000});
  std::vector<ProfileColumn> p(3);
  for (int k = 0; k < 3; ++k) {
    p[size_t(k)].kind = 1;
    p[size_t(k)].start_ns = int64_t(k * 40) * 60'000'000'000;
    p[size_t(k)].end_ns = int64_t(k * 40 + 38) * 60'000'000'000;
    p[size_t(k)].poc = 1000 + k;
    p[size_t(k)].va_low = 990;
    p[size_t(k)].va_high = 1010;
    for (int64_t pr = 970; pr < 1030; ++pr)
      p[size_t(k)].rows.push_back({100 - std::abs(pr - 1000) * 3, 60 - std::abs(pr - 1002) * 2 + 40, pr});
  }
  ProfileColumnsState pst;
  const scene::TimeAxisView axis{7, 0, 1, 400, 900, 119, 0};
  const scene::PriceScale price{0, 400, 1040, 5, 0, 0};
  const scene::Rect pane{0, 0, 900, 400};
  profile_columns_layer(pst, p, {45, true, true}, slots, &pane, price, axis, style_, cols);
  const auto px2 = shoot("profile_columns", cols, 900, 400);
  EXPECT_GT(varied(px2, 900, 0, 0, 900, 400), size_t(900 * 400 / 20));
  contact_sheet();
}

// The whole chart panel in each mode over the synthetic engine views: candles
// with an average, a volume pane, a compare line, a working order and a stop;
// the footprint; the profile; the heat map.
TEST_F(ChartModeShots, WiredChartInEachMode) {
  IndicatorRegistry registry;
  chart_overlay_registry_fill(registry);
  const RegistryIndicatorMaker maker(registry);
  const core::Instrument inst = test::wired_instrument();
  const auto chart = test::wired_chart(300, 5);
  const auto other = test::wired_chart(300, 8, 9, 12);
  const auto footprint = test::wired_footprint(120, 6);
  const auto tpo = test::wired_tpo(7);
  test::WiredHeat heat(600);
  const auto book = test::wired_book(3);
  const auto prints = test::wired_prints(200, 300, 4);
  // Two events in the lane over the time axis, one released above expectations, and a countdown.
  FundSnapshot events;
  events.text = "CPIFOMC";
  FundSnapshotEvent cpi;
  cpi.time_ns = test::kWiredT0 + 250 * test::kWiredMin;
  cpi.kind = 4, cpi.importance = 3, cpi.flags = kFundHasValues, cpi.actual = 5, cpi.expected = 3;
  cpi.key = 1, cpi.title_len = 3;
  FundSnapshotEvent fomc = cpi;
  fomc.time_ns = test::kWiredT0 + 285 * test::kWiredMin;
  fomc.kind = 6, fomc.flags = 0, fomc.key = 2, fomc.title_at = 3, fomc.title_len = 4;
  events.events = {cpi, fomc};
  events.banner = "FOMC";
  events.banner_ns = fomc.time_ns;
  // The footprint shows its last bars: the events inside them.
  FundSnapshot fp_events = events;
  fp_events.events[0].time_ns = test::kWiredT0 + 118 * test::kWiredMin + test::kWiredMin / 2;
  fp_events.events[1].time_ns = fp_events.banner_ns = test::kWiredT0 + 119 * test::kWiredMin + test::kWiredMin / 4;
  // The heat map's clock runs from 0: the same events 100 s and 200 s in.
  FundSnapshot heat_events = events;
  heat_events.events[0].time_ns = 100'000'000'000;
  heat_events.events[1].time_ns = heat_events.banner_ns = 200'000'000'000;
  struct Case {
    const char* name;
    const char* settings;
    std::vector<const engine::ViewSlot*> views;
    int64_t now;
    const FundSnapshot* events = nullptr;
  } cases[] = {
      {"wired_candles",
       R"({"instrument":7,"bars":"time:60","indicators":[{"name":"sma","settings":{"period":9}},{"name":"ema"}],
           "panes":["volume"],"compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"}]})",
       {&chart, &other},
       test::kWiredT0},
      {"wired_candles_book",
       R"({"instrument":7,"bars":"time:60","show_iceberg":true,"show_orderbook":true,"show_prints":true,
           "orderbook_columns":["bid_size","price","ask_size","volume"]})",
       {&chart, &book, &prints, &book},
       test::kWiredT0 + 280 * test::kWiredMin,
       &events},
      {"wired_footprint",
       R"({"instrument":7,"bars":"time:60","chart_type":"footprint","show_orderbook":true})",
       {&footprint, &book},
       test::kWiredT0,
       &fp_events},
      {"wired_profile", R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})", {&tpo}, test::kWiredT0},
      {"wired_heat",
       R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})",
       {&heat.slot},
       1'000'000'000,
       &heat_events},
  };
  std::vector<std::unique_ptr<scene::PanelScene>> keep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = chart_panel_from_settings(*core::json_parse(c.settings), &maker);
    ASSERT_TRUE(p.has_value()) << p.error();
    Panel& panel = **p;
    panel.resize(900, 480);
    TradeSnapshot orders;
    orders.account = "paper";
    orders.synced = orders.armed = true;
    orders.last_price = 10'008;
    orders.position = OverlayPosition{2, 10'002.0, 0, 1'250'000, 2};
    OverlayOrder stop;
    stop.id = 5;
    stop.price = 9'996;
    stop.quantity = 2;
    stop.role = kRoleStop;
    stop.side = 2;
    orders.orders.push_back(stop);
    panel.set_orders(std::make_shared<TradeSnapshot>(orders));
    auto scene = std::make_unique<scene::PanelScene>();
    if (c.events) panel.apply_fund_snapshot(*c.events, inst, style_, c.now, *scene);
    for (int i = 0; i < 40; ++i) panel.paint_views(c.views, inst, style_, c.now, *scene);
    // The event's countdown beside its line stands on no other text (the footprint's
    // bottom cell numbers lie just above the lane, where the label would start).
    const auto run_box = [&](const scene::TextRun& r) {
      const std::string_view t(reinterpret_cast<const char*>(scene->text_bytes.data()) + r.text_off, r.text_len);
      const float w = scene::scene_text_width(t, r.size_px, r.font == 1);
      const float x0 = r.align == 0 ? r.pos[0] : r.align == 1 ? r.pos[0] - w / 2 : r.pos[0] - w;
      return std::array<float, 4>{x0, r.pos[1] - r.size_px / 2, x0 + w, r.pos[1] + r.size_px / 2};
    };
    size_t countdowns = 0;
    for (size_t i = 0; i < scene->texts.size(); ++i) {
      const scene::TextRun& label = scene->texts[i];
      const std::string_view lt(reinterpret_cast<const char*>(scene->text_bytes.data()) + label.text_off,
                                label.text_len);
      if (!lt.starts_with("FOMC ") || (label.color >> 24) == 0) continue;
      ++countdowns;
      const auto a = run_box(label);
      for (size_t k = 0; k < scene->texts.size(); ++k) {
        const scene::TextRun& r = scene->texts[k];
        if (k == i || r.text_len == 0 || (r.color >> 24) == 0) continue;
        const auto o = run_box(r);
        EXPECT_FALSE(a[0] < o[2] && o[0] < a[2] && a[1] < o[3] && o[1] < a[3])
            << c.name << ": \"" << lt << "\" stands on \""
            << std::string_view(reinterpret_cast<const char*>(scene->text_bytes.data()) + r.text_off, r.text_len)
            << "\"";
      }
    }
    if (std::string_view(c.name) == "wired_footprint") EXPECT_EQ(countdowns, 1u) << "the footprint shows the countdown";
    const auto px = shoot(c.name, *scene, 900, 480);
    EXPECT_GT(varied(px, 900, 0, 0, 900, 480), size_t(900 * 480 / 50)) << c.name << " draws content";
    keep.push_back(std::move(scene));
  }
  contact_sheet();
}

}  // namespace
}  // namespace qx::sdk
