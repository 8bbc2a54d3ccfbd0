// Renders the order-flow views through the panel renderer and writes PNGs for
// a person to review (see shots.hpp); checks that every shot drew without GL
// errors and shows content.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "render/fonts.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/flow/tests/flow_fixture.hpp"
#include "shots.hpp"

namespace qx::render {
namespace {

// Draws the ladder, footprint, heat, profile and tape views from their scene fixtures and saves a
// picture of each case. A test sets up a fixture, lets its frame() build the scene, then passes a
// Shot to shoot(), which paints, reads back, writes the file and returns how many pixels differ
// from the first one. The tests compare that number with a minimum, so a blank picture fails. A
// Shot only points at its scene, so the fixture has to outlive the call. The fixture class shares
// one context and one renderer between the shots of a test.
struct Shot {
  std::string name;
  scene::PanelScene* scene;
  int w, h;
};

class FlowShots : public ::testing::Test {
 protected:
  // The environment has to be set before the context is created. The last argument of 0 keeps a
  // value that the caller has already exported. A failed assertion leaves this method early, with
  // gl_ or r_ still null.
  void SetUp() override {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    auto gl = HeadlessGl::create();
    ASSERT_TRUE(gl) << gl.error();
    gl_ = std::move(*gl);
    auto r = Renderer::create(false, 1.0f);
    ASSERT_TRUE(r) << render_error_text(r.error());
    r_ = std::move(*r);
    const scene::Theme* t = scene::theme_by_name("midnight");
    r_->glyph_atlas().set_fonts(skin_font_definitions(t->ui_font, t->mono_font));
  }
  // GoogleTest runs this even when SetUp failed, hence the null check. The renderer goes first,
  // while the context is alive, so errors raised by its own clean-up are counted too.
  void TearDown() override {
    r_.reset();
    if (gl_) {
      EXPECT_EQ(gl_->errors(), 0) << "the GL debug callback reported errors";
    }
  }
  // Renders one scene and writes it; returns the number of pixels that differ from the top-left one.
  size_t shoot(const Shot& s) {
    // A new target for each shot, so its size comes from this shot alone and nothing painted
    // earlier can show through.
    const uint32_t t = r_->new_panel_target();
    PaintedPanel p{t, s.scene, 0, 0, float(s.w), float(s.h), 1.0f};
    r_->render_frame({&p, 1});
    std::vector<uint8_t> px(size_t(s.w) * s.h * 4);
    glGetTextureImage(r_->panel_texture(t), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
    shots::write_shot(s.name, s.w, s.h, px.data());
    size_t differ = 0;
    // The whole || expression is one bool, so a pixel adds at most 1 however many of its channels
    // differ. Alpha is not compared.
    for (size_t i = 0; i < px.size(); i += 4) differ += px[i] != px[0] || px[i + 1] != px[1] || px[i + 2] != px[2];
    EXPECT_FALSE(shape_limit_hit()) << s.name;
    return differ;
  }
  // Members are destroyed in reverse order, so keep the context declared above the renderer that
  // depends on it.
  std::unique_ptr<HeadlessGl> gl_;
  std::unique_ptr<Renderer> r_;
};

TEST_F(FlowShots, DomLadderInThreeThemesAndWidths) {
  struct Case {
    const char* name;
    const char* theme;
    bool color_blind;
    float width;
    uint32_t shown;
  };
  // Twenty low bits with bit 16 cleared, 0xEFFFF. A case with shown at 0 leaves the fixture's own
  // choice in place.
  const uint32_t all = 0xFFFFF & ~(1u << 16);
  const Case cases[] = {{"dom_midnight_wide", "midnight", false, 760, all},
                        {"dom_daylight_300", "daylight", false, 300, 0},
                        {"dom_colorblind_220", "midnight", true, 220, 0}};
  // Keeps every fixture alive to the end of the test, so no later scene can be allocated at the
  // address of one already drawn. Moving the unique_ptr does not move the fixture itself.
  std::vector<std::unique_ptr<scene::test::DomFixture>> keep;
  for (const Case& c : cases) {
    auto f = std::make_unique<scene::test::DomFixture>(c.width, 420);
    f->style = scene::test::theme_style(c.theme, c.color_blind);
    if (c.shown) f->st.shown = c.shown;
    f->snap.position_qty = 3;
    // The cost is price times quantity, so the position of 3 averages exactly at the price of row
    // 22. The cast comes first so that the product is computed in 128 bits.
    f->snap.position_cost = static_cast<__int128>(f->rows[22].price) * 3;
    f->snap.realised_pnl = 1'234'500;
    f->snap.trade_total = 5;
    f->frame();
    f->snap.trade_total = 10;  // the second frame ingests the trades into the recent columns
    f->snap.trades_gen = 2;
    f->frame();
    // The minimum equals forty full pixel rows: 30,400 of 319,200 pixels in the 760 wide case.
    EXPECT_GT(shoot({c.name, &f->scene, int(c.width), 420}), size_t(c.width) * 40) << c.name;
    keep.push_back(std::move(f));
  }
}

TEST_F(FlowShots, FootprintModes) {
  using scene::FpColoring;
  using scene::FpContent;
  using scene::FpVisual;
  struct Case {
    const char* name;
    FpContent content;
    FpColoring coloring;
    FpVisual visual;
    uint8_t box_size;
    bool summary;
    int bars;
  };
  const Case cases[] = {
      {"fp_bidask_bars", FpContent::BidAsk, FpColoring::Bars, FpVisual::FullRow, 1, false, 8},
      {"fp_delta_boxes", FpContent::Delta, FpColoring::Delta, FpVisual::FullRow, 0, true, 6},
      {"fp_volume_profile", FpContent::Volume, FpColoring::None, FpVisual::VolumeProfile, 1, false, 14},
      {"fp_many_bars", FpContent::BidAsk, FpColoring::Bars, FpVisual::FullRow, 1, false, 60},
  };
  std::vector<std::unique_ptr<scene::test::FpFixture>> keep;
  for (const Case& c : cases) {
    auto f = std::make_unique<scene::test::FpFixture>(c.bars, 1200, 460);
    f->st.settings.content = c.content;
    f->st.settings.coloring = c.coloring;
    f->st.settings.visualization = c.visual;
    f->st.settings.box_size = c.box_size;
    f->st.settings.show_summary = c.summary;
    // One flag of the case drives both settings, so only fp_delta_boxes shows the summary and the
    // developing marks.
    f->st.settings.developing = c.summary;
    f->st.bubbles = {{f->t0 + 90'000'000'000, 40'501'000, 30, 30, 0}, {f->t0 + 200'000'000'000, 40'499'500, 10, 0, 10}};
    // Has to match the largest size in the list above, here 30 against 10.
    f->st.largest_bubble = 30;
    f->frame();
    EXPECT_GT(shoot({c.name, &f->scene, 1200, 460}), size_t(1200) * 40) << c.name;
    keep.push_back(std::move(f));
  }
}

TEST_F(FlowShots, HeatChartFrameAndBubbles) {
  std::vector<std::unique_ptr<scene::test::HeatFixture>> keep;
  for (const bool cb : {false, true}) {
    auto f = std::make_unique<scene::test::HeatFixture>();
    if (cb) f->style = scene::test::theme_style("midnight", true);
    f->in.bubble_labels = 0;
    f->in.hover = std::array<float, 2>{320, 200};
    // The two passes differ in more than colour: the plain one is live, the colour-blind one is
    // not.
    f->in.live = !cb;
    // The panel background: the heat raster is not part of these shots.
    f->scene.quads.insert(f->scene.quads.begin(), scene::Quad{{0, 0, 800, 480}, f->style.bg, 0, 0, 0});
    f->frame();
    EXPECT_GT(shoot({cb ? "heat_colorblind" : "heat_midnight", &f->scene, 800, 480}), size_t(800) * 40);
    keep.push_back(std::move(f));
  }
}

// A book that rests in bands around a wandering mid: thin size near the touch growing
// with distance, a few walls that stand for minutes (one pulled halfway), and nothing on
// the far side of the mid, where the trading took it. One texel column per view column.
void rest_book(scene::test::HeatFixture& f) {
  const scene::ChartStyle& style = f.style;
  auto L = std::make_unique<scene::HeatLayer>();
  // Must stay a power of two, because the row slot below is found with a mask of kRows - 1.
  constexpr uint32_t kRows = 128;
  const scene::Rect& p = f.in.plot;
  L->plot = {p.x, p.y, p.w, p.h};
  L->ring_key = {1, kRows, 2, 0, 0};
  // The same base is added to each column number below; change both together.
  L->col_base = 4096;
  L->bg = style.bg;
  L->lo = 6;
  L->hi = 900;
  L->gamma = 1;
  L->smoothing = 0.5f;
  L->opacity = 1;
  L->scale = 2;
  L->bichrome = true;
  const auto ramp = [&](uint32_t soft, uint32_t mid, uint32_t strong) {
    const scene::PaletteStop stops[] = {{0, style.bg}, {0.3f, soft}, {0.7f, mid}, {1, strong}};
    return scene::heat_lut_from_stops(stops, 0, 256);
  };
  L->lut_bid = ramp(style.shades.up_soft, style.shades.up, style.shades.up_strong);
  L->lut_ask = ramp(style.shades.down_soft, style.shades.down, style.shades.down_strong);
  L->lut_version = 1;
  L->version = 1;
  std::mt19937 rng(21);
  // Sizes are stored on a log scale: 1 becomes 2048 and 3 becomes 4096. The cap keeps the
  // conversion to 16 bits in range.
  const auto code = [](double size) { return uint16_t(std::min(2048 * std::log2(1 + size), 65535.0)); };
  for (size_t c = 0; c < f.cols.size(); ++c) {
    const scene::BboColumn& b = f.cols[c];
    const int64_t mid = (b.bid_hi + b.ask_lo) / 2;
    // Records where this column's cells begin, so it has to be made before they are appended. Each
    // column adds 128 * 4 = 512 values, which puts column 2 at 1024.
    const scene::HeatColumn col{int64_t(4096 + c), int32_t(mid), uint32_t(L->cells.size())};
    std::vector<uint16_t> v(kRows * 4, 0);
    // Covers 128 consecutive rows around the mid, so no two of them share a slot. The mid row
    // itself is skipped and stays zero.
    for (int64_t r = mid - int64_t{kRows / 2}; r < mid + int64_t{kRows / 2}; ++r) {
      const int64_t d = r < mid ? mid - r : r - mid;
      if (d == 0) continue;
      double size = 1 + double(d) * 0.25 + double(rng() % 8);
      // Walls: bids at 40480 and 40466 all along, asks at 40522 and, until it is pulled, 40534.
      if (r == 40480 || r == 40466) size += 420 + double(rng() % 80);
      if (r == 40522) size += 600 + double(rng() % 60);
      if (r == 40534 && c < 35) size += 300;
      // Rows next to the walls at 40480 and 40522 get some size as well, so those walls do not end
      // abruptly.
      if (r == 40479 || r == 40523) size += 120;
      const bool bid = r < mid;
      // Rows wrap around the ring: 40480 & 127 is 32, so its four values start at 128. Bids fill
      // values 0 and 2, asks 1 and 3, both with the same code; the other side's pair stays zero.
      const size_t at = size_t(uint64_t(r) & (kRows - 1)) * 4;
      v[at + (bid ? 0 : 1)] = code(size);
      v[at + (bid ? 2 : 3)] = code(size);
    }
    L->cells.insert(L->cells.end(), v.begin(), v.end());
    L->pending.push_back(col);
  }
  for (int ix = 0; ix < int(p.w); ++ix) {
    // Ten pixels per column: pixel 37 falls in column 3. Pixels beyond the last column get a
    // default span.
    const int c = ix / 10;
    L->xmap.push_back(size_t(c) < f.cols.size() ? scene::HeatSpan{c, c} : scene::HeatSpan{});
  }
  for (int iy = 0; iy < int(p.h); ++iy) {
    // Takes the price at the pixel's centre and rounds it to the nearest row; floor with + 0.5
    // does this for negative values as well.
    const auto r = int32_t(std::floor(scene::price_scale_value_at_y(f.in.price_scale, p.y + iy + 0.5) + 0.5));
    L->ymap.push_back({r, r});
  }
  // L is null from here on; the code below uses only the fixture's own plot and style.
  f.scene.heat = std::move(L);
  // The panel around the plot; the plot itself shows the raster under the view's marks.
  const float W = f.scene.size[0], H = f.scene.size[1];
  for (const scene::Rect r : {scene::Rect{0, 0, W, p.y}, scene::Rect{0, p.y + p.h, W, H - p.y - p.h},
                              scene::Rect{p.x + p.w, p.y, W - p.x - p.w, p.h}})
    f.scene.quads.insert(f.scene.quads.begin(), scene::Quad{{r.x, r.y, r.w, r.h}, style.bg, 0, 0, 0});
}

TEST_F(FlowShots, HeatRasterUnderTheView) {
  auto f = std::make_unique<scene::test::HeatFixture>();
  f->in.bubble_labels = 0;
  // The pixel maps are computed from the fixture's plot, columns and price scale as they are now,
  // so change those before this call, not after it.
  rest_book(*f);
  f->frame();
  EXPECT_GT(shoot({"heat_raster", &f->scene, 800, 480}), size_t(800) * 40);
}

TEST_F(FlowShots, TpoLettersBlocksAndSplit) {
  using scene::TpoDisplay;
  std::vector<std::unique_ptr<scene::test::TpoFixture>> keep;
  for (const auto& [name, display] :
       {std::pair{"tpo_letters", TpoDisplay::Letters}, std::pair{"tpo_blocks", TpoDisplay::Blocks},
        std::pair{"tpo_split", TpoDisplay::Split}}) {
    auto f = std::make_unique<scene::test::TpoFixture>(3, 900, 440);
    f->st.display = display;
    f->st.developing = true;
    // The split layout needs this extra step before frame() builds the scene.
    if (display == TpoDisplay::Split) f->split_columns();
    f->frame();
    EXPECT_GT(shoot({name, &f->scene, 900, 440}), size_t(900) * 40) << name;
    keep.push_back(std::move(f));
  }
}

TEST_F(FlowShots, TapeWideAndNarrow) {
  std::vector<std::unique_ptr<scene::test::TapeFixture>> keep;
  for (const float w : {420.0f, 250.0f}) {
    auto f = std::make_unique<scene::test::TapeFixture>(w, 240);
    f->frame();
    EXPECT_GT(shoot({w > 300 ? "tape_wide" : "tape_narrow", &f->scene, int(w), 240}), size_t(w) * 20);
    keep.push_back(std::move(f));
  }
}

}  // namespace
}  // namespace qx::render
