// Pixel and upload tests of the panel renderer on Mesa llvmpipe through EGL
// surfaceless. Pixels are compared with a plain CPU model of the shader rules.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "render/glyphs.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/scene.hpp"

namespace qx::render {
namespace {

using scene::Line;
using scene::PanelScene;
using scene::Quad;

// One pixel in premultiplied form. The zero defaults matter: a new model is transparent black, the
// state the tests expect of a panel texture where nothing was drawn.
struct Px {
  float r = 0, g = 0, b = 0, a = 0;
};

// CPU model of one panel texture: straight-alpha sources blended over premultiplied
// contents, quantised to 8 bits after every primitive as the GPU stores them.
struct Model {
  int w, h;
  std::vector<Px> px;
  Model(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_) {}
  // Rounds to the nearest of 256 levels and returns it as a float, so 0.5 becomes 128 / 255. The
  // clamp comes first, so an overshoot in blending saturates instead of wrapping.
  static float q8(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }
  // Takes one byte out of a packed colour as 0 to 1. Red is the lowest byte and alpha the highest:
  // 0xFF3366CC is red 0xCC, green 0x66, blue 0x33, alpha 0xFF.
  static float un(uint32_t c, int sh) { return float((c >> sh) & 0xFF) / 255.0f; }
  // Length shared by two intervals. The callers pass a one-pixel interval first, so the result is
  // that pixel's coverage along one axis: pixel 10 to 11 against 10.5 to 16.5 gives 0.5. Disjoint
  // intervals give a negative length, which the clamp turns into 0.
  static float ov(float a0, float a1, float b0, float b1) {
    return std::clamp(std::min(a1, b1) - std::max(a0, b0), 0.0f, 1.0f);
  }
  // The source colour is multiplied by its alpha here, while the stored pixel already is. Each
  // call rounds its result, so both the order and the number of calls affect the final bytes.
  // There is no bounds check: x and y must lie inside the model.
  void blend(int x, int y, float r, float g, float b, float a) {
    Px& d = px[size_t(y) * w + x];
    d = {q8(r * a + d.r * (1 - a)), q8(g * a + d.g * (1 - a)), q8(b * a + d.b * (1 - a)), q8(a + d.a * (1 - a))};
  }
  void quad(const Quad& q) {
    float x0 = q.rect[0], y0 = q.rect[1], x1 = x0 + q.rect[2], y1 = y0 + q.rect[3];
    // Written as a negated comparison so that a NaN size is rejected along with zero and negative
    // ones. A fill alpha of zero drops the whole quad, an opaque border included, which the "zero
    // alpha" case relies on.
    if (!(q.rect[2] > 0) || !(q.rect[3] > 0) || (q.color >> 24) == 0) return;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float cx = x + 0.5f, cy = y + 0.5f;
        float cov = ov(cx - 0.5f, cx + 0.5f, x0, x1) * ov(cy - 0.5f, cy + 0.5f, y0, y1);
        float c[4] = {un(q.color, 0), un(q.color, 8), un(q.color, 16), un(q.color, 24)};
        bool border = q.border_w > 0 && (q.border_color >> 24) > 0;
        if (q.radius > 0 || border) {
          // Signed distance from the pixel centre to the rounded outline, negative inside and zero
          // on the edge. The radius is limited to half the shorter side, so the 20 x 20 "circle"
          // case with radius 100 uses 10. With radius 0 the same formula gives the distance to a
          // plain rectangle, which the border needs.
          float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
          float r = std::min(q.radius, std::min(hx, hy));
          float qx = std::fabs(cx - (x0 + hx)) - hx + r, qy = std::fabs(cy - (y0 + hy)) - hy + r;
          float d = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
          // Rounding can only take coverage away: the smaller of box coverage and outline coverage
          // counts. A pixel centre exactly on the outline gets 0.5.
          if (q.radius > 0) cov = std::min(cov, std::clamp(0.5f - d, 0.0f, 1.0f));
          if (border) {
            // Weight of the border colour over the fill. For a square corner and a border of width
            // 1, the outermost pixel has d = -0.5, so t = 1. The next one in has d = -1.5, so t =
            // 0, which makes a crisp one-pixel ring. The loop below mixes alpha too, so a border
            // can be more opaque than its fill.
            float t = std::clamp(d + q.border_w + 0.5f, 0.0f, 1.0f);
            for (int k = 0; k < 4; ++k) c[k] += (un(q.border_color, 8 * k) - c[k]) * t;
          }
        }
        if (cov > 0) blend(x, y, c[0], c[1], c[2], c[3] * cov);
      }
    }
  }
  // Axis-aligned lines only: along and across are then plain differences.
  void hline(float x0, float x1, float y, float width, uint32_t color) {
    for (int py = 0; py < h; ++py) {
      for (int px_ = 0; px_ < w; ++px_) {
        // Position of the pixel centre along the line from its start, and across it from its
        // middle. The line covers width / 2 on each side of y, and its ends are cut square at x0
        // and x1.
        float t = px_ + 0.5f - x0, s = py + 0.5f - y;
        float cov = ov(t - 0.5f, t + 0.5f, 0, x1 - x0) * ov(s - 0.5f, s + 0.5f, -width / 2, width / 2);
        if (cov > 0) blend(px_, py, un(color, 0), un(color, 8), un(color, 16), un(color, 24) * cov);
      }
    }
  }
  // Reverses q8: stored values are n / 255, so rounding returns n itself and adds no error of its
  // own to a comparison.
  uint8_t byte(int x, int y, int ch) const {
    const Px& p = px[size_t(y) * w + x];
    float v = ch == 0 ? p.r : ch == 1 ? p.g : ch == 2 ? p.b : p.a;
    return uint8_t(std::lround(v * 255));
  }
};

class GpuTest : public ::testing::Test {
 protected:
  // An offscreen "window" framebuffer: surfaceless contexts have no default one.
  struct Window {
    // The constructor leaves this framebuffer bound, and that is how a composite reaches it, since
    // the composite call is given no target. Create the window before compositing and keep it
    // alive until its texture has been read.
    GLuint tex = 0, fbo = 0;
    Window(int w, int h) {
      glCreateTextures(GL_TEXTURE_2D, 1, &tex);
      glTextureStorage2D(tex, 1, GL_RGBA8, w, h);
      glCreateFramebuffers(1, &fbo);
      glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ~Window() {
      // Unbinds first, so that no deleted framebuffer is left as the current target for later GL
      // calls.
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fbo);
      glDeleteTextures(1, &tex);
    }
  };
  void SetUp() override {
    // The last argument 0 keeps a value already set in the environment, so a caller can override
    // both settings. They have to be in place before the context is created below.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    auto gl = HeadlessGl::create();
    // A failed assertion here leaves gl_ null. GoogleTest then skips the test body but still runs
    // TearDown, which is why TearDown checks the pointer.
    ASSERT_TRUE(gl) << gl.error();
    gl_ = std::move(*gl);
    // The pixel tolerances hold for this software rasteriser. Another driver stops the test here
    // with its name in the message, rather than later as a puzzling pixel difference.
    ASSERT_NE(gl_->renderer().find("llvmpipe"), std::string::npos) << gl_->renderer();
  }
  void TearDown() override {
    // The renderer goes first, while its context still exists, and before the error count is read,
    // so errors raised by its own clean-up are counted as well.
    r_.reset();
    if (gl_) {
      EXPECT_EQ(gl_->errors(), 0) << "the GL debug callback reported errors";
    }
  }
  // Stores the renderer in the fixture and hands out a reference. A second call in the same test
  // replaces the first renderer, so references from the earlier call must not be used afterwards.
  // EXPECT is used because ASSERT needs a function that returns void.
  Renderer& make(bool srgb = false) {
    auto r = Renderer::create(srgb, 1.0f);
    EXPECT_TRUE(r) << (r ? "" : render_error_text(r.error()));
    r_ = std::move(*r);
    return *r_;
  }
  // A renderer made with one of its test switches (an environment variable naming a
  // frame number) set while it is made.
  Renderer& make_with_fault(const char* variable, const char* frame) {
    setenv(variable, frame, 1);
    Renderer& r = make();
    // Removed at once, so that a renderer made later in the same process, such as the one after a
    // simulated restart, starts without the fault.
    unsetenv(variable);
    return r;
  }
  // Reads level 0 as tightly packed RGBA, by texture name and without touching any binding. The
  // caller supplies the true size. For panel textures the first row is the top of the panel, as in
  // Model, so both index pixels alike.
  static std::vector<uint8_t> read(uint32_t tex, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    glGetTextureImage(tex, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
    return out;
  }
  // Largest channel difference between the texture and the model.
  static int max_diff(const std::vector<uint8_t>& got, const Model& m) {
    // The texture bytes must have the model's size. Both sides are widened to int before
    // subtracting, since an unsigned difference would wrap.
    int worst = 0;
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x)
        for (int c = 0; c < 4; ++c)
          worst = std::max(worst, std::abs(int(got[(size_t(y) * m.w + x) * 4 + c]) - int(m.byte(x, y, c))));
    return worst;
  }
  // Members are destroyed in reverse order, so keeping the context above the renderer means it
  // outlives the renderer even without TearDown.
  std::unique_ptr<HeadlessGl> gl_;
  std::unique_ptr<Renderer> r_;
};

// Keeps a pointer to the scene, not a copy, so the scene must outlive the result. The scene is not
// const because drawing changes it: the heat test finds its pending columns emptied after a frame.
PaintedPanel panel(uint32_t t, PanelScene& s, float w, float h) {
  return {t, &s, 0, 0, w, h, 1.0f};
}

TEST_F(GpuTest, QuadEdgesMatchTheShaderRules) {
  Renderer& r = make();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Quad q;
  };
  // The names are more than labels: "crisp" and "border ring" are compared exactly, "half pixel"
  // gets an extra check, and names that start with "zero", or equal "nan size", must leave the
  // texture empty. Rename or add cases with that in mind.
  const Case cases[] = {
      {"crisp", {{10, 10, 20, 5}, 0xFF3366CCu, 0, 0, 0}},
      {"half pixel", {{10.5f, 3, 6, 4}, 0xFF00FF00u, 0, 0, 0}},
      {"circle", {{20, 20, 20, 20}, 0xFFFFFFFFu, 100, 0, 0}},
      {"border ring", {{5, 5, 12, 9}, 0xFF0000FFu, 0, 1, 0xFFFF0000u}},
      {"rounded border", {{4, 4, 30, 20}, 0xC0808080u, 5, 2.5f, 0xFF00FFFFu}},
      {"zero size", {{5, 5, 0, 10}, 0xFFFFFFFFu, 0, 3, 0xFFFFFFFFu}},
      {"nan size", {{5, 5, nan, 10}, 0xFFFFFFFFu, 0, 0, 0}},
      {"zero alpha", {{5, 5, 10, 10}, 0x00FFFFFFu, 0, 3, 0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    PanelScene s;
    scene::scene_clear(s, 48, 40);
    scene::scene_alloc_quads(s, 1);
    scene::scene_set_quad(s, 0, c.q);
    // A new target for each case, so no pixels of one case can show through in the next.
    uint32_t t = r.new_panel_target();
    PaintedPanel p = panel(t, s, 48, 40);
    r.render_frame({&p, 1});
    Model m(48, 40);
    m.quad(c.q);
    auto got = read(r.panel_texture(t), 48, 40);
    // With all edges on whole pixels the coverage is 0 or 1, and nothing is left to round
    // differently. The other cases may differ by one level between GPU and CPU arithmetic.
    bool aligned = std::string(c.name) == "crisp" || std::string(c.name) == "border ring";
    EXPECT_LE(max_diff(got, m), aligned ? 0 : 1) << c.name;
    if (std::string(c.name) == "half pixel") {
      // The quad starts at x = 10.5 and y = 3, so pixel (10, 3) is half covered: 0.5 * 255 =
      // 127.5, which may come out as 127 or 128.
      EXPECT_NEAR(got[(3 * 48 + 10) * 4 + 3], 128, 1);
    }
    if (std::string(c.name).find("zero") == 0 || std::string(c.name) == "nan size") {
      EXPECT_EQ(std::count(got.begin(), got.end(), 0), long(got.size())) << c.name;
    }
  }
}

TEST_F(GpuTest, LinesAtWholeAndHalfRows) {
  Renderer& r = make();
  for (float y : {5.0f, 5.5f}) {
    PanelScene s;
    scene::scene_clear(s, 120, 12);
    scene::scene_alloc_lines(s, 2);
    scene::scene_set_line(s, 0, Line{{0, y}, {100, y}, 1, 0xFFFFFFFFu, {}});
    scene::scene_set_line(s, 1, Line{{3, 2}, {3, 2}, 1, 0xFFFFFFFFu, {}});  // zero length
    uint32_t t = r.new_panel_target();
    PaintedPanel p = panel(t, s, 120, 12);
    r.render_frame({&p, 1});
    Model m(120, 12);
    // The model draws the first line alone, so any pixel produced by the zero-length line shows up
    // as a difference.
    m.hline(0, 100, y, 1, 0xFFFFFFFFu);
    auto got = read(r.panel_texture(t), 120, 12);
    EXPECT_LE(max_diff(got, m), 1) << y;
    // At y = 5 a line of width 1 spans 4.5 to 5.5 and puts half its alpha into each of rows 4 and
    // 5. At y = 5.5 it spans 5 to 6 and fills row 5 completely, with nothing in row 4.
    if (y == 5.0f) {
      EXPECT_NEAR(got[(4 * 120 + 50) * 4 + 3], 128, 1);
      EXPECT_NEAR(got[(5 * 120 + 50) * 4 + 3], 128, 1);
    } else {
      EXPECT_EQ(got[(5 * 120 + 50) * 4 + 3], 255);
      EXPECT_EQ(got[(4 * 120 + 50) * 4 + 3], 0);
    }
  }
}

TEST_F(GpuTest, UnderlayOrderAndDrawOrder) {
  Renderer& r = make();
  PanelScene s;
  scene::scene_clear(s, 20, 20);
  scene::scene_alloc_quads(s, 2);
  scene::scene_alloc_lines(s, 1);
  // Quad 0 is underlay, then line 0 (underlay), then quad 1 over both.
  scene::scene_set_quad(s, 0, Quad{{0, 0, 20, 20}, 0xFF000080u, 0, 0, 0});
  scene::scene_set_line(s, 0, Line{{0, 10}, {20, 10}, 2, 0xFF00FF00u, {}});
  scene::scene_set_quad(s, 1, Quad{{5, 5, 10, 10}, 0x80FF0000u, 0, 0, 0});
  // These are counts from the start of each list: the first quad, then the first line, go below
  // the remaining primitives. Quad 1 is half transparent, so a wrong order shows: drawn under the
  // line, it would leave rows 9 and 10 pure green where they cross.
  s.under_quads = 1;
  s.under_lines = 1;
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 20, 20);
  r.render_frame({&p, 1});
  Model m(20, 20);
  m.quad(s.quads[0]);
  m.hline(0, 20, 10, 2, 0xFF00FF00u);
  m.quad(s.quads[1]);
  EXPECT_LE(max_diff(read(r.panel_texture(t), 20, 20), m), 1);
}

// A band of quads lies over the lines before the band's line mark and under the lines
// after it; the quads outside the band stay under every line.
TEST_F(GpuTest, QuadsOfTheOverBandCoverTheLinesBeforeTheirMark) {
  Renderer& r = make();
  PanelScene s;
  scene::scene_clear(s, 24, 24);
  scene::scene_alloc_quads(s, 3);
  scene::scene_alloc_lines(s, 2);
  scene::scene_set_quad(s, 0, Quad{{0, 0, 24, 24}, 0xFF202020u, 0, 0, 0});   // under the lines
  scene::scene_set_quad(s, 1, Quad{{3, 3, 18, 10}, 0xFF0000C0u, 3, 0, 0});   // the band: a rounded box
  scene::scene_set_quad(s, 2, Quad{{0, 16, 24, 6}, 0xFFC00000u, 0, 0, 0});   // after the band, under the lines
  scene::scene_set_line(s, 0, Line{{0, 8}, {24, 8}, 2, 0xFF00C000u, {}});    // covered by the box
  scene::scene_set_line(s, 1, Line{{12, 0}, {12, 24}, 2, 0xFFC0C0C0u, {}});  // over everything
  // Quads from first up to but not including end form the band, here quad 1 alone. Lines from
  // index 1 on are drawn after it.
  s.over_quads_first = 1;
  s.over_quads_end = 2;
  s.over_lines_first = 1;
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 24, 24);
  r.render_frame({&p, 1});
  Model m(24, 24);
  m.quad(s.quads[0]);
  // Quad 2 comes before quad 1 here although its index is higher: being outside the band, it is
  // drawn with the quads under the lines.
  m.quad(s.quads[2]);
  m.hline(0, 24, 8, 2, 0xFF00C000u);
  m.quad(s.quads[1]);
  // The vertical line at x = 12 with width 2 covers columns 11 and 12 completely. The model has no
  // vertical line, so its pixels are blended directly at full alpha.
  for (int y = 0; y < 24; ++y)
    for (int x = 11; x < 13; ++x) m.blend(x, y, 0xC0 / 255.0f, 0xC0 / 255.0f, 0xC0 / 255.0f, 1);
  EXPECT_LE(max_diff(read(r.panel_texture(t), 24, 24), m), 1);
}

TEST_F(GpuTest, StaticScenesCostNothingAndSmallChangesAreSmall) {
  Renderer& r = make();
  PanelScene s;
  scene::scene_clear(s, 200, 100);
  auto [q0, q1] = scene::scene_alloc_quads(s, 100'000);
  // The index goes into the colour bits. It stays below 2^24, so no two quads are the same and the
  // alpha byte is untouched.
  for (uint32_t i = q0; i < q1; ++i) {
    scene::scene_set_quad(s, i, Quad{{float(i % 200), float(i % 100), 1, 1}, 0xFF000000u | i, 0, 0, 0});
  }
  uint32_t label = scene::scene_alloc_text_slots(s, 4, 16);
  for (uint32_t k = 0; k < 4; ++k)
    scene::scene_set_text(s, label + k, 10, 10 + 12 * k, ~0u, 12, 0, false, "0123456789");
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 200, 100);
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().passes, 1u);
  // Each quad takes 32 bytes on the GPU. The text goes up in the same frame, so this is a lower
  // limit, not an exact figure.
  EXPECT_GE(r.stats().bytes, 100'000u * 32);

  for (int frame = 2; frame <= 4; ++frame) {
    r.reset_stats();
    r.render_frame({&p, 1});
    EXPECT_EQ(r.stats().bytes, 0u) << frame;
    EXPECT_EQ(r.stats().copies, 0u);
    EXPECT_EQ(r.stats().passes, 0u);
    EXPECT_EQ(r.stats().dispatches, 0u);
  }
  r.reset_stats();
  Quad q = s.quads[5000];
  // Flipping the blue byte guarantees a real change, which must cost one record of 32 bytes, one
  // copy and one pass out of 100,000 quads.
  q.color ^= 0x00FF0000u;
  scene::scene_set_quad(s, 5000, q);
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().bytes, 32u);
  EXPECT_EQ(r.stats().copies, 1u);
  EXPECT_EQ(r.stats().passes, 1u);

  r.reset_stats();
  scene::scene_set_text(s, label + 2, 10, 34, ~0u, 12, 0, false, "9876543210");
  r.render_frame({&p, 1});
  // Same run record, new bytes: only the slot's 16 bytes go up.
  EXPECT_EQ(r.stats().bytes, 16u);
  r.reset_stats();
  scene::scene_set_text(s, label + 2, 11, 34, ~0u, 12, 0, false, "9876543211");
  r.render_frame({&p, 1});
  // Moving x from 10 to 11 changes the run record as well, so its 24 bytes go up along with the 16
  // bytes of the text slot.
  EXPECT_EQ(r.stats().bytes, 24u + 16u);
  EXPECT_LE(r.stats().bytes, 36u + 4u);
  // Rewriting the same text marks the slot but uploads nothing.
  r.reset_stats();
  // Marks the slot as changed without changing it, with the end index excluded. The renderer has
  // to compare contents, not trust the mark, to reach zero bytes and zero passes.
  scene::dirty_ranges_insert(s.text_dirty, label + 2, label + 3);
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().bytes, 0u);
  EXPECT_EQ(r.stats().passes, 0u);

  // Composites still run for the unchanged texture.
  r.reset_stats();
  Window win(200, 100);
  CompositeItem it{t, 0, 0, 200, 100};
  const uint64_t painted_before = r.composite_paint_ns();
  r.composite(100, {&it, 1});
  EXPECT_EQ(r.stats().composites, 1u);
  // The paint time adds up across composites and survives a stats reset.
  const uint64_t painted = r.composite_paint_ns();
  EXPECT_GT(painted, painted_before);
  r.reset_stats();
  r.composite(100, {&it, 1});
  EXPECT_GT(r.composite_paint_ns(), painted);
}

TEST_F(GpuTest, NearbyRangesMergeAndBuffersGrow) {
  Renderer& r = make();
  PanelScene s;
  scene::scene_clear(s, 10, 10);
  scene::scene_alloc_quads(s, 200);
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 10, 10);
  // Uploads all 200 quads once, so the counts below come from the touched ranges alone.
  r.render_frame({&p, 1});
  // Captured by reference below: changing it gives the second round colours that differ from the
  // first, so those writes are real changes.
  uint32_t salt = 7;
  auto touch = [&](uint32_t lo, uint32_t hi) {
    for (uint32_t i = lo; i < hi; ++i)
      scene::scene_set_quad(s, i, Quad{{0, 0, 1, 1}, 0xFF000000u | (i + salt), 0, 0, 0});
  };
  r.reset_stats();
  // Quads 0 to 9 and 60 to 69 leave a gap of 50. One copy is expected to carry the gap too: 70 *
  // 32 = 2,240 bytes.
  touch(0, 10);
  touch(60, 70);
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().copies, 1u);
  EXPECT_EQ(r.stats().bytes, 70u * 32);
  r.reset_stats();
  salt = 9;
  // Written in pieces and out of order, these must join into quads 0 to 9 and 74 to 79. The gap of
  // 64 quads is now too wide to carry, so two copies are expected. Together with the merge over 50
  // above, this brackets the renderer's limit.
  for (uint32_t i : {0u, 74u}) touch(i, i + 1);
  touch(1, 10);
  touch(75, 80);
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().copies, 2u);
  // 300 quads outgrow the first 8 KiB buffer: the whole range goes up again.
  scene::scene_alloc_quads(s, 100);
  r.reset_stats();
  r.render_frame({&p, 1});
  // 8 KiB hold 256 quads of 32 bytes. The first 200 fit, but 300 need 9,600 bytes and therefore a
  // new buffer, which starts empty. That is why the 200 unchanged quads are sent again with the
  // 100 added ones.
  EXPECT_EQ(r.stats().bytes, 300u * 32);
}

// The diagnostics' GPU buffer figure against GL's own: the sizes GL keeps for every
// buffer name in use, as panels come, grow and go.
TEST_F(GpuTest, BufferBytesAreWhatGlHoldsAsPanelsComeGrowAndGo) {
  // Sums the sizes GL itself reports by trying each name below 65,536. This depends on the driver
  // handing out small names: a buffer with a higher one would be left out of the sum.
  auto gl_bytes = [] {
    uint64_t n = 0;
    for (GLuint b = 1; b < (1u << 16); ++b) {
      if (!glIsBuffer(b)) continue;
      GLint64 size = 0;
      glGetNamedBufferParameteri64v(b, GL_BUFFER_SIZE, &size);
      n += uint64_t(size);
    }
    return n;
  };
  // Both totals are taken before the renderer exists, and the checks compare growth since then.
  // Buffers that were there earlier cancel out.
  const uint64_t ours0 = gpu_buffer_bytes(), gl0 = gl_bytes();
  auto ours = [&] { return gpu_buffer_bytes() - ours0; };
  Renderer& r = make();
  PanelScene a, b;
  scene::scene_clear(a, 40, 20);
  scene::scene_alloc_quads(a, 200);
  scene::scene_set_text(a, scene::scene_alloc_text_slots(a, 1, 16), 2, 12, 0xFFFFFFFFu, 12, 0, false, "Bid 42");
  scene::scene_clear(b, 30, 30);
  scene::scene_alloc_quads(b, 50);
  const uint32_t ta = r.new_panel_target(), tb = r.new_panel_target();
  PaintedPanel both[2] = {panel(ta, a, 40, 20), panel(tb, b, 30, 30)};
  r.render_frame(both);
  const uint64_t two = ours();
  EXPECT_GT(two, 0u);
  EXPECT_EQ(two, gl_bytes() - gl0);
  // 2,000 quads outgrow panel A's quad buffer, which is made again larger.
  scene::scene_alloc_quads(a, 1800);
  r.render_frame(both);
  EXPECT_GT(ours(), two);
  EXPECT_EQ(ours(), gl_bytes() - gl0);
  const uint64_t grown = ours();
  // The release is followed by a frame with panel A alone before anything is measured, so the
  // check covers the state after the next frame, not the moment of the release.
  r.release_panel_target(tb);
  PaintedPanel one = panel(ta, a, 40, 20);
  r.render_frame({&one, 1});
  EXPECT_LT(ours(), grown);
  EXPECT_EQ(ours(), gl_bytes() - gl0);
  // Destroying the renderer must bring both totals back to their starting values, which shows that
  // its shared buffers are freed along with those of the panels.
  r_.reset();
  EXPECT_EQ(ours(), 0u);
  EXPECT_EQ(gl_bytes(), gl0);
}

TEST_F(GpuTest, CompositeOverAColouredBackgroundIsExact) {
  Renderer& r = make();
  PanelScene s;
  scene::scene_clear(s, 30, 20);
  scene::scene_alloc_quads(s, 3);
  scene::scene_set_quad(s, 0, Quad{{2.5f, 1.25f, 20, 12}, 0x80FF8020u, 4, 1, 0xC000FF00u});
  scene::scene_set_quad(s, 1, Quad{{0, 15, 30, 5}, 0xFF102030u, 0, 0, 0});
  scene::scene_set_quad(s, 2, Quad{{20, 0, 10, 10}, 0x40FFFFFFu, 0, 0, 0});
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 30, 20);
  r.render_frame({&p, 1});
  auto panel_px = read(r.panel_texture(t), 30, 20);

  const int W = 64, H = 48, ox = 17, oy = 9;
  Window win(W, H);
  // glClear respects the scissor rectangle. One left enabled by earlier drawing would keep part of
  // the window from getting the background.
  glDisable(GL_SCISSOR_TEST);
  const uint8_t bg[4] = {40, 90, 160, 255};
  glClearColor(bg[0] / 255.0f, bg[1] / 255.0f, bg[2] / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // A rectangle at x + 0.5 rounds like the texture size did: never a pixel wider.
  CompositeItem it{t, ox + 0.5f, float(oy), 30, 20};
  r.composite(H, {&it, 1});
  auto got = read(win.tex, W, H);  // bottom row first: the window has a lower-left origin
  int bad = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // Turns a top-first row into the window's bottom-first order: y = 0 reads the last row of
      // the texture.
      const uint8_t* g = &got[(size_t(H - 1 - y) * W + x) * 4];
      uint8_t want[4] = {bg[0], bg[1], bg[2], bg[3]};
      // The item was placed at 17.5, which rounds up to 18, hence ox + 1. A rectangle one pixel
      // too far left, or 31 wide, would fail on the columns just outside.
      int px = x - (ox + 1), py = y - oy;
      if (px >= 0 && px < 30 && py >= 0 && py < 20) {
        const uint8_t* s8 = &panel_px[(size_t(py) * 30 + px) * 4];
        for (int c = 0; c < 4; ++c) {
          // One, OneMinusSrcAlpha in unorm8 arithmetic.
          float v = s8[c] / 255.0f + want[c] / 255.0f * (1 - s8[3] / 255.0f);
          want[c] = uint8_t(std::lround(std::min(v, 1.0f) * 255));
        }
      }
      // Counts differing bytes with no tolerance, over the whole window, so pixels around the
      // panel must keep the background exactly.
      for (int c = 0; c < 4; ++c) bad += g[c] != want[c];
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST_F(GpuTest, LinearOutputOnAnSrgbTarget) {
  Renderer& r = make(true);
  PanelScene s;
  scene::scene_clear(s, 8, 8);
  scene::scene_alloc_quads(s, 1);
  scene::scene_set_quad(s, 0, Quad{{0, 0, 8, 8}, 0xFF808080u, 0, 0, 0});
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 8, 8);
  r.render_frame({&p, 1});
  auto got = read(r.panel_texture(t), 8, 8);
  // The stored bytes must still read 0x80, so any conversions on the way have to cancel out.
  // Converting to linear without converting back would give about 55, and an extra sRGB encode
  // about 188. Alpha is never gamma encoded and stays 255.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(got[c], c == 3 ? 255 : 128);
}

TEST_F(GpuTest, SimulatedDeviceLossStopsWorkAndARestartRecovers) {
  Renderer& r = make_with_fault("QX_TEST_GPU_LOSS_AT_FRAME", "3");
  PanelScene s;
  scene::scene_clear(s, 16, 16);
  scene::scene_alloc_quads(s, 1);
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 16, 16);
  Window win(16, 16);
  for (int frame = 1; frame <= 6; ++frame) {
    // The width equals the frame number, so the picture in the texture tells which frame was drawn
    // last.
    scene::scene_set_quad(s, 0, Quad{{0, 0, float(frame), 4}, 0xFFFFFFFFu, 0, 0, 0});
    r.reset_stats();
    r.render_frame({&p, 1});
    CompositeItem it{t, 0, 0, 16, 16};
    r.composite(16, {&it, 1});
    EXPECT_EQ(gpu_device_lost(), frame >= 3) << frame;
    if (frame >= 3) {
      EXPECT_EQ(r.stats().bytes, 0u) << frame;
    }
    // Compositing goes on after the loss: the last good texture can still be shown, while uploads
    // stop.
    EXPECT_EQ(r.stats().composites, 1u) << frame;
  }
  // The texture still shows frame 2.
  auto before = read(r.panel_texture(t), 16, 16);
  // Column 1 is opaque and column 2 empty, so the quad is exactly two pixels wide: frame 2's
  // picture, not that of a later frame.
  EXPECT_EQ(before[(0 * 16 + 1) * 4 + 3], 255);
  EXPECT_EQ(before[(0 * 16 + 2) * 4 + 3], 0);
  // The window's run restarts with a new renderer; the panel is drawn again from its scene.
  r_.reset();
  // The lost state belongs to the process, not to a renderer, so it outlives the one just
  // destroyed. It is cleared before the next renderer is made, and would otherwise carry over into
  // later tests.
  gpu_device_restarted();
  Renderer& r2 = make();
  uint32_t t2 = r2.new_panel_target();
  PaintedPanel p2 = panel(t2, s, 16, 16);
  r2.render_frame({&p2, 1});
  Model m(16, 16);
  // The scene now holds frame 6's quad, six pixels wide, none of which was uploaded while the
  // device was lost. The new renderer must send the full scene, not just later changes.
  m.quad(s.quads[0]);
  EXPECT_EQ(max_diff(read(r2.panel_texture(t2), 16, 16), m), 0);
}

// A reset the context reports to the renderer loses the device under the reset's own
// name, which the crash log gives; a staging failure or a new run leaves no such name.
TEST_F(GpuTest, AContextResetIsKeptUnderItsName) {
  Renderer& r = make_with_fault("QX_TEST_GPU_RESET_AT_FRAME", "2");
  PanelScene s;
  scene::scene_clear(s, 16, 16);
  scene::scene_alloc_quads(s, 1);
  scene::scene_set_quad(s, 0, Quad{{0, 0, 4, 4}, 0xFFFFFFFFu, 0, 0, 0});
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 16, 16);
  r.render_frame({&p, 1});
  EXPECT_FALSE(gpu_device_lost());
  EXPECT_FALSE(gpu_reset_reason());
  r.render_frame({&p, 1});
  EXPECT_TRUE(gpu_device_lost());
  // Compared word for word because this string is what ends up in the crash log. The simulated
  // reset is reported as this GL status.
  EXPECT_EQ(gpu_reset_reason(), "GL_GUILTY_CONTEXT_RESET: the graphics context was reset");
  r_.reset();
  gpu_device_restarted();
  EXPECT_FALSE(gpu_reset_reason());
  // Reports a loss directly, with no reset behind it. The reason must stay empty, or a crash log
  // would blame a reset that did not happen.
  on_gpu_device_lost();
  EXPECT_FALSE(gpu_reset_reason()) << "a loss without a reset has no reset's name";
  // Clears the process-wide loss again, so that the tests that follow start with a working device.
  gpu_device_restarted();
}

TEST_F(GpuTest, AStagingChunkThatCannotBeMappedLosesTheDeviceAndDrawsNothing) {
  Renderer& r = make_with_fault("QX_TEST_STAGING_MAP_FAIL_AT_FRAME", "3");
  PanelScene s;
  scene::scene_clear(s, 16, 16);
  scene::scene_alloc_quads(s, 1);
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 16, 16);
  Window win(16, 16);
  for (int frame = 1; frame <= 5; ++frame) {
    if (frame == 3) {
      // More quad bytes than one staging chunk holds: the upload needs a chunk of its own.
      scene::scene_clear(s, 16, 16);
      // 9,000 quads at 32 bytes make 288,000 bytes in one upload. The small uploads of frames 1
      // and 2 would not reach the path that this fault breaks.
      scene::scene_alloc_quads(s, 9000);
      for (uint32_t i = 0; i < 9000; ++i) scene::scene_set_quad(s, i, Quad{{0, 0, 8, 8}, 0xFF0000FFu, 0, 0, 0});
    } else {
      scene::scene_set_quad(s, 0, Quad{{0, 0, float(frame), 4}, 0xFFFFFFFFu, 0, 0, 0});
    }
    r.reset_stats();
    r.render_frame({&p, 1});
    EXPECT_EQ(gpu_device_lost(), frame >= 3) << frame;
    if (frame >= 3) {
      // Zero passes means that the failing frame gives up before it draws, rather than drawing
      // from a buffer that was not filled.
      EXPECT_EQ(r.stats().passes, 0u) << frame;
    }
  }
  // The texture still shows frame 2: the failed frame drew nothing.
  auto shown = read(r.panel_texture(t), 16, 16);
  EXPECT_EQ(shown[(0 * 16 + 1) * 4 + 3], 255);
  // Had frame 3 been drawn, its 8 x 8 quads would cover this pixel, and so would the wider quads
  // of frames 4 and 5.
  EXPECT_EQ(shown[(0 * 16 + 2) * 4 + 3], 0);
  r_.reset();
  gpu_device_restarted();
}

// CPU model of the layout compute rules over the atlas tables: the slot words of one scene.
// Slots outside a run's bytes keep what they held (`out` comes in as the previous contents).
std::vector<uint32_t> layout_reference(const GlyphAtlas& a, const PanelScene& s, std::vector<uint32_t> out) {
  // There are four words per text byte: the glyph number counted from 1 (0 for none), the run
  // index, the pen position as float bits, and a last word that holds the run's total width in its
  // first slot and zero elsewhere.
  const size_t slot_words = out.size();
  // Works as a modulus for hashing and probing only if the table size is a power of two.
  const uint32_t mask = uint32_t(a.ext.size() - 1);
  for (uint32_t r = 0; r < s.texts.size(); ++r) {
    const scene::TextRun& run = s.texts[r];
    uint32_t len = std::min<uint32_t>(run.text_len, 1024), off = run.text_off;
    // Skips empty runs and runs that reach past the slots. The sum is done in size_t, so a large
    // offset cannot wrap round and pass the test.
    if (len == 0 || size_t(off) + len > slot_words / 4) continue;
    uint32_t bits;
    std::memcpy(&bits, &run.size_px, 4);
    // Stays -1 for a run with zero alpha or with no matching style. Such a run still has its slots
    // zeroed below, but gets no glyphs. Sizes are matched by their bits, so no rounding tolerance
    // is involved.
    int st = -1;
    if (run.color >> 24) {
      for (uint32_t k = 0; k < a.styles.size(); ++k) {
        if (a.styles[k].size_bits == bits && a.styles[k].font == run.font) {
          st = int(k);
          break;
        }
      }
    }
    float pen = 0;
    uint32_t ci = 0;
    const uint8_t* t = s.text_bytes.data() + off;
    // Clears just the bytes in use, not the slot's full capacity. After a run gets shorter, the
    // slots behind it keep their old words, and the caller's comparison depends on that.
    for (uint32_t k = 0; k < len; ++k) std::fill_n(&out[size_t(off + k) * 4], 4, 0u);
    for (uint32_t i = 0; st >= 0 && i < len;) {
      // Decoding written out again here: one bad byte is U+FFFD.
      uint32_t b0 = t[i], cp = 0xFFFD, n = 1;
      if (b0 < 0x80) {
        cp = b0;
      } else if (b0 >= 0xC0 && b0 < 0xF8) {
        uint32_t m = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
        uint32_t c = b0 & (m == 4 ? 0x07 : m == 3 ? 0x0F : 0x1F);
        // The sequence must fit in the run. In "ab\xE2\x82" the byte E2 asks for three bytes and
        // two are left, so E2 and 82 each become U+FFFD. A valid C3 A9 gives (3 << 6) | 0x29 =
        // 0xE9.
        bool ok = i + m <= len;
        for (uint32_t k = 1; ok && k < m; ++k) {
          ok = (t[i + k] & 0xC0) == 0x80;
          c = (c << 6) | (t[i + k] & 0x3F);
        }
        if (ok && c <= 0x10FFFF) {
          cp = c;
          n = m;
        }
      }
      uint32_t gi = 0;
      if (cp < 128) {
        gi = a.ascii[uint32_t(st) * 128 + cp];
      } else {
        // The style sits above the 21 bits that any code point up to 0x10FFFF fits into. Adding 1
        // keeps the key from being 0, the mark of an empty entry. Collisions move on to the next
        // entry, and the search ends at an empty one or after one full round, leaving glyph 0.
        uint32_t key = ((uint32_t(st) << 21) | cp) + 1, x = key * 0x9E3779B1u, h = (x ^ (x >> 15)) & mask;
        for (uint32_t k = 0; k <= mask && a.ext[h].first != 0; ++k, h = (h + 1) & mask) {
          if (a.ext[h].first == key) {
            gi = a.ext[h].second;
            break;
          }
        }
      }
      uint32_t pen_bits;
      std::memcpy(&pen_bits, &pen, 4);
      // Indexed by character, not by byte, so glyphs are packed at the front of the run. "aéb" has
      // four bytes but fills three slots, and the fourth stays zero.
      uint32_t* w = &out[size_t(off + ci) * 4];
      w[0] = gi;
      w[1] = r;
      w[2] = pen_bits;
      w[3] = 0;
      // A missing glyph leaves the pen where it is. Glyph numbers count from 1, hence the
      // subtraction.
      if (gi > 0) pen += a.glyphs[gi - 1].advance;
      i += n;
      ++ci;
    }
    // Has to come after the loop, because the loop writes zero into this word of the first slot
    // and the total is not known until the end. Drawing needs it for centred and right-aligned
    // runs.
    if (ci > 0) std::memcpy(&out[size_t(off) * 4 + 3], &pen, 4);
  }
  return out;
}

TEST_F(GpuTest, TextLayoutSlotsEqualTheCpuRulesAndPixelsMatch) {
  Renderer& r = make();
  PanelScene s;
  scene::scene_clear(s, 160, 120);
  struct Run {
    float x, y;
    uint32_t color;
    float size;
    uint8_t align;
    bool mono;
    std::string text;
    uint16_t cap;
  };
  const std::string long_run(2000, 'a');
  // The first string is written in two parts because a hex escape takes as many hex digits as
  // follow, and would swallow the "b". The table covers two-byte characters, the three alignments,
  // a cut-off sequence, zero alpha, a very large size and a run over the length limit.
  const Run runs[] = {
      {4, 10, 0xFFFFFFFFu, 14, 0, false,
       "a\xC3\xA9"
       "b",
       4},
      {80, 30, 0xFF40C0FFu, 16, 1, false, "Hello, chart", 16},
      {156, 50, 0xC0FFFFFFu, 12, 2, true, "12.35k", 8},
      {4, 70, 0xFFFFFFFFu, 13, 0, false, "ab\xE2\x82", 4},
      {4, 90, 0x00FFFFFFu, 14, 0, false, "hidden", 8},
      {4, 100, 0xFFFFFFFFu, 600, 0, false, "huge", 8},
      {4, 112, 0xFFFFFFFFu, 9, 0, true, long_run, 2000},
  };
  uint32_t first = 0;
  for (size_t k = 0; k < std::size(runs); ++k) {
    const Run& u = runs[k];
    uint32_t slot = scene::scene_alloc_text_slots(s, 1, u.cap);
    if (k == 0) first = slot;
    scene::scene_set_text(s, slot, u.x, u.y, u.color, u.size, u.align, u.mono, u.text);
  }
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 160, 120);
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().dispatches, 1u);
  auto slots = r.read_text_slots(t);
  // Text bytes are rounded up to a multiple of four before the four words per byte: 5 bytes would
  // give 8 slots, or 32 words.
  ASSERT_EQ(slots.size(), ((s.text_bytes.size() + 3) & ~size_t{3}) * 4);
  auto want = layout_reference(r.glyph_atlas(), s, std::vector<uint32_t>(slots.size(), 0));
  EXPECT_EQ(slots, want);
  // "aéb": three characters and a zero slot.
  EXPECT_NE(slots[0], 0u);
  EXPECT_NE(slots[8], 0u);
  EXPECT_EQ(slots[12], 0u);
  // The 2,000-byte run lays out its first 1,024 bytes only.
  uint32_t off = s.texts[first + 6].text_off;
  EXPECT_NE(slots[size_t(off + 1023) * 4], 0u);
  EXPECT_EQ(slots[size_t(off + 1024) * 4], 0u);

  // Pixels: each live slot is its glyph's bitmap at the snapped pen position.
  const GlyphAtlas& a = r.glyph_atlas();
  Model m(160, 120);
  for (size_t k = 0; k < slots.size() / 4; ++k) {
    uint32_t gi = slots[k * 4], run = slots[k * 4 + 1];
    if (gi == 0) continue;
    const scene::TextRun& tr = s.texts[run];
    uint32_t len = std::min<uint32_t>(tr.text_len, 1024);
    // A slot can hold words that are not to be drawn: left over from a longer text, or belonging
    // to an invisible run. Both are left out by checking the run's current range and its alpha.
    if (k < tr.text_off || k >= tr.text_off + len || (tr.color >> 24) == 0) continue;
    const GlyphInfo& g = a.glyphs[gi - 1];
    int w = int(g.size & 0xFFFF), h = int(g.size >> 16);
    if (w == 0 || h == 0) continue;
    float total, pen;
    std::memcpy(&total, &slots[size_t(tr.text_off) * 4 + 3], 4);
    std::memcpy(&pen, &slots[k * 4 + 2], 4);
    // The pen positions start at 0 for each run, so alignment is a shift of the start by half or
    // all of the total width. The right-aligned run at 156 thus ends at 156.
    float x0 = tr.pos[0] - total * (tr.align == 1 ? 0.5f : tr.align == 2 ? 1.0f : 0.0f);
    // Across, the pen is rounded before the glyph's offset is added; down, the offset is added
    // before rounding. The floor of x + 0.5 sends halves upwards: a start of 4 and a pen of 7.6
    // give column 12.
    int left = int(std::floor(x0 + pen + 0.5f) + g.off_x), top = int(std::floor(tr.pos[1] + g.off_y + 0.5f));
    int ax = int(g.atlas & 0xFFFF), ay = int(g.atlas >> 16);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int px = left + x, py = top + y;
        if (px < 0 || py < 0 || px >= 160 || py >= 120) continue;
        float cov = a.pixels[size_t(ay + y) * kAtlasSide + ax + x] / 255.0f;
        if (cov > 0) {
          m.blend(px, py, Model::un(tr.color, 0), Model::un(tr.color, 8), Model::un(tr.color, 16),
                  Model::un(tr.color, 24) * cov);
        }
      }
    }
  }
  EXPECT_LE(max_diff(read(r.panel_texture(t), 160, 120), m), 1);

  // A run made shorter leaves stale slots that are no longer drawn; only the changed run is laid out again.
  r.reset_stats();
  scene::scene_set_text(s, first + 1, 80, 30, 0xFF40C0FFu, 16, 1, false, "Hi");
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().dispatches, 1u);
  // The earlier slot words are passed in as the previous contents. "Hi" rewrites two slots, and
  // the ones left from "Hello, chart" have to stay as they were on both sides.
  EXPECT_EQ(r.read_text_slots(t), layout_reference(r.glyph_atlas(), s, slots));
}

TEST_F(GpuTest, AtlasResetFromASecondPanelLooksLikeNoReset) {
  // Panel A alone.
  std::vector<uint8_t> alone;
  PanelScene a;
  scene::scene_clear(a, 100, 30);
  uint32_t slot = scene::scene_alloc_text_slots(a, 1, 16);
  scene::scene_set_text(a, slot, 4, 15, 0xFFFFFFFFu, 15, 0, false, "Depth 42");
  {
    Renderer& r = make();
    uint32_t t = r.new_panel_target();
    PaintedPanel p = panel(t, a, 100, 30);
    r.render_frame({&p, 1});
    alone = read(r.panel_texture(t), 100, 30);
  }
  // Panel A, then a panel B whose 1,025 sizes force the atlas to reset in the same frame.
  scene::dirty_ranges_insert(a.text_dirty, 0, 1);
  // Replaces the renderer, so the atlas starts empty again and panel A's glyphs are placed anew.
  Renderer& r = make();
  PanelScene b;
  scene::scene_clear(b, 50, 50);
  uint32_t first = scene::scene_alloc_text_slots(b, 1025, 1);
  // Sizes run from 1 to 257 in steps of 0.25, which a float holds exactly, so the 1,025 runs
  // really need 1,025 different styles.
  for (uint32_t k = 0; k < 1025; ++k) {
    scene::scene_set_text(b, first + k, 1, 1, 0xFF808080u, 1.0f + 0.25f * float(k), 0, false, ".");
  }
  uint32_t ta = r.new_panel_target(), tb = r.new_panel_target();
  // Panel A comes first, so its glyphs are already placed when panel B forces the reset. If A kept
  // its old atlas positions, the exact comparison below would fail.
  PaintedPanel ps[2] = {panel(ta, a, 100, 30), panel(tb, b, 50, 50)};
  r.render_frame(ps);
  EXPECT_GE(r.glyph_atlas().generation, 1u);
  EXPECT_EQ(read(r.panel_texture(ta), 100, 30), alone);
}

// A heat layer over a 16-row ring whose pixel maps cover one or two columns and rows each.
struct HeatFixture {
  scene::HeatLayer L;
  std::map<uint32_t, std::tuple<int64_t, int32_t, std::vector<uint16_t>>> ring;  // position -> id, anchor, cells
  void column(int64_t id, int32_t anchor, uint32_t W, std::mt19937& rng) {
    // The offset is taken before the cells are appended, so it points at this column's first cell.
    // Clearing the cells without clearing the pending list would leave offsets that point nowhere.
    scene::HeatColumn c{id, anchor, uint32_t(L.cells.size())};
    std::vector<uint16_t> v(W * 4);
    // About a third of the values are zero, so empty cells lie among filled ones. The rest stay
    // below 16,000, which decodes to about 224.
    for (auto& q : v) q = rng() % 3 == 0 ? 0 : uint16_t(rng() % 16000);
    L.cells.insert(L.cells.end(), v.begin(), v.end());
    L.pending.push_back(c);
    // Positions repeat every 4,096 columns, and a later column replaces an older one at the same
    // place. The full relative id is kept beside the cells so that a reader can tell the two
    // apart.
    ring[uint32_t(uint64_t(id - L.col_base) & 4095)] = {id - L.col_base, anchor, v};
  }
};

// CPU model of the classic heat raster rules, in float.
std::vector<uint8_t> heat_reference(const HeatFixture& f, uint32_t W, int w, int h) {
  const scene::HeatLayer& L = f.L;
  auto cell_q = [&](int c, int r) -> std::array<uint32_t, 2> {
    auto it = f.ring.find(uint32_t(c) & 4095u);
    // The position alone is not enough: it may hold a column 4,096 ids away, which must read as
    // empty and not as this column's data.
    if (it == f.ring.end() || uint32_t(std::get<0>(it->second)) != uint32_t(c)) return {0, 0};
    // Valid rows run from anchor - W / 2 to anchor + W / 2 - 1. With W = 64 and anchor 20 that is
    // -12 to 51. Rows outside would wrap onto cells that belong to other rows.
    int half = int(W) / 2, rel = r - std::get<1>(it->second);
    if (rel < -half || rel >= int(W) - half) return {0, 0};
    const auto& v = std::get<2>(it->second);
    // Rows wrap with a mask, so W must be a power of two; row -1 lands on 63. Each row has four
    // values in two pairs, and value_last selects the second pair.
    size_t base = size_t(uint32_t(r) & (W - 1)) * 4 + (L.value_last ? 2 : 0);
    return {v[base], v[base + 1]};
  };
  auto f_of = [&](float v) {
    if (L.scale == 1) return std::sqrt(std::max(v, 0.0f));
    if (L.scale == 2) return std::log(std::max(v, 0.0f) + 1.0f);
    return v;
  };
  auto intensity = [&](int ix, int iy) -> std::array<float, 2> {
    if (ix < 0 || iy < 0 || size_t(ix) >= L.xmap.size() || size_t(iy) >= L.ymap.size()) return {0, 0};
    auto xr = L.xmap[ix], yr = L.ymap[iy];
    if (xr.last < xr.first || yr.last < yr.first) return {0, 0};
    // A pixel takes the largest value under it, not the sum, over at most 4 columns and 8 rows.
    // The two sides are kept apart.
    std::array<uint32_t, 2> q{0, 0};
    for (int r = yr.first; r <= std::min(yr.last, yr.first + 7); ++r)
      for (int c = xr.first; c <= std::min(xr.last, xr.first + 3); ++c)
        for (int k = 0; k < 2; ++k) q[k] = std::max(q[k], cell_q(c, r)[k]);
    // The lower limit on the span avoids a division by zero when lo and hi are equal.
    float flo = f_of(L.lo), span = std::max(f_of(L.hi) - flo, 1e-6f);
    std::array<float, 2> t{0, 0};
    for (int k = 0; k < 2; ++k) {
      // Cells store 2048 * log2(1 + v), so 2048 decodes to 1 and 4096 to 3; zero means no value.
      // With this test's settings, v = 9 gives (3 - 1.414) / 18.586 = 0.085, gamma 0.8 lifts that
      // to 0.140, and being below the size floor of 20 it is faded to 0.042.
      float v = q[k] == 0 ? 0 : std::exp2(float(q[k]) / 2048) - 1;
      if (v <= 0) continue;
      float x = std::clamp((f_of(v) - flo) / span, 0.0f, 1.0f);
      if (L.gamma > 0 && L.gamma != 1) x = std::pow(x, L.gamma);
      if (L.size_floor > 0 && v < L.size_floor) x *= L.fade;
      t[k] = x;
    }
    return t;
  };
  std::vector<uint8_t> out(size_t(w) * h * 4);
  auto ch = [](uint32_t c, int k) { return float((c >> (8 * k)) & 0xFF) / 255.0f; };
  auto row_q = [&](scene::HeatSpan xr, int r) {
    std::array<uint32_t, 2> q{0, 0};
    for (int c = xr.first; c <= std::min(xr.last, xr.first + 3); ++c)
      for (int k = 0; k < 2; ++k) q[k] = std::max(q[k], cell_q(c, r)[k]);
    return q;
  };
  auto smooth = [](float e0, float e1, float x) {
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  };
  // Deep walls, written out from the rules: bands, glow and shadow.
  auto deep_pixel = [&](int ix, int iy, std::array<float, 3> bg) {
    if (size_t(ix) >= L.xmap.size() || L.xmap[ix].last < L.xmap[ix].first) return bg;
    const scene::HeatDeep& d = *L.deep;
    auto lut_at = [&](int side, float t) {
      uint32_t c =
          (side == 1 && L.bichrome ? L.lut_ask : L.lut_bid)[int(std::nearbyint(std::clamp(t, 0.0f, 1.0f) * 255))];
      return std::array<float, 3>{ch(c, 0), ch(c, 1), ch(c, 2)};
    };
    float glow_k = d.light ? 0 : d.glow, rowpx = std::max(d.row_px, 0.25f), y = iy + 0.5f;
    // The farthest distance at which a row can still affect this pixel: half the thickest band,
    // the widest glow and one pixel of margin. It decides how many rows are searched, with a limit
    // of nine on each side of the nearest row.
    float reach = 0.5f * scene::deep_band_px(1, rowpx, d.thickness) + 3 + 12 * glow_k + 1;
    int kk = std::min(int(std::ceil(reach / rowpx)), 9);
    // Row numbers grow upwards while y grows downwards, hence ref_y - y.
    int rc = d.ref_row + int(std::nearbyint((d.ref_y - y) / rowpx));
    bool band = false;
    float btt = -1, bhh = 0, bd = 0, bff = 1, ga_best = 0, gtt = 0, shadow = 0;
    int bside = 0, gside = 0;
    for (int rr = rc - kk; rr <= rc + kk; ++rr) {
      auto q = row_q(L.xmap[ix], rr);
      for (int side = 0; side < 2; ++side) {
        float v = q[side] == 0 ? 0 : std::exp2(float(q[side]) / 2048) - 1;
        if (v <= 0) continue;
        float tt, hh, ff;
        // Values from vmin up get a full band. Smaller ones down to lo get a thinner band at 0.6
        // of the base height, faded, and only if fading is on. Anything else is ignored and casts
        // neither glow nor shadow.
        if (v >= d.vmin) {
          tt = scene::deep_norm(v, d.vmin, d.vmax);
          hh = scene::deep_band_px(tt, rowpx, d.thickness);
          ff = 1;
        } else if (L.fade > 0 && v >= L.lo) {
          tt = 0;
          hh = 0.6f * scene::deep_band_px(0, rowpx, d.thickness);
          ff = L.fade;
        } else {
          continue;
        }
        float dd = y - (d.ref_y - float(rr - d.ref_row) * rowpx), e = std::fabs(dd) - hh / 2;
        // The pixel touches the band. The strongest wall wins, and on a tie the first one found
        // stays, which makes the loop order of rows and sides part of the rule.
        if (e < 0.5f) {
          if (!band || tt > btt) {
            band = true;
            btt = tt, bhh = hh, bd = dd, bside = side, bff = ff;
          }
        } else {
          float wgt = (0.3f + 0.7f * tt) * ff, gr = (3 + 12 * tt) * glow_k;
          if (gr > 0 && e < gr) {
            float ga = (1 - e / gr) * (1 - e / gr) * wgt * glow_k * 0.55f;
            if (ga > ga_best) ga_best = ga, gtt = tt, gside = side;
          }
          // The shadow falls only below a band, where dd is positive, and fades out over five
          // pixels. Shadows take the maximum, so neighbouring walls do not add up to a darker one.
          if (dd > 0 && e < 5) shadow = std::max(shadow, (1 - e / 5) * 0.6f * (0.4f + 0.6f * tt) * ff);
        }
      }
    }
    std::array<float, 3> rgb = bg;
    float b = std::clamp(d.brightness, 0.0f, 2.5f), inten = std::clamp(0.35f + 0.65f * b, 0.0f, 1.8f);
    // The order counts: the shadow darkens the background, the glow is added on top, and the band
    // is mixed over both further down.
    for (int k = 0; k < 3; ++k) {
      if (shadow > 0) {
        float amount = d.light ? shadow * 0.45f : shadow, target = d.light ? bg[k] * 0.55f : 0;
        rgb[k] += (target - rgb[k]) * std::clamp(amount, 0.0f, 1.0f);
      }
      if (ga_best > 0) rgb[k] += lut_at(gside, 0.55f + 0.45f * gtt)[k] * std::clamp(ga_best * b, 0.0f, 1.0f);
    }
    if (band) {
      auto c = lut_at(bside, 0.40f + 0.60f * btt);
      float cov = std::clamp(bhh / 2 - std::fabs(bd) + 0.5f, 0.0f, 1.0f);
      // Runs from 0 at the band's top edge to 1 at its bottom. On a dark background the top is
      // lightened and the bottom darkened; on a light one both edges are darkened instead.
      float pos = std::clamp((bd + bhh / 2) / std::max(bhh, 1.0f), 0.0f, 1.0f);
      float lit = std::min((1 - smooth(0, 0.3f, pos)) * 0.55f * b, 0.72f);
      float dark = std::min(smooth(0.62f, 1, pos) * 0.55f * b, 0.75f);
      float edge = 1 - smooth(0, 0.3f, std::min(pos, 1 - pos));
      float a_tt = 0.3f + 0.7f * smooth(0, 0.3f, btt);
      for (int k = 0; k < 3; ++k) {
        if (d.light) {
          c[k] += (c[k] * 0.5f - c[k]) * std::clamp(edge * 0.75f * b, 0.0f, 1.0f);
          c[k] = (bg[k] + (c[k] - bg[k]) * std::clamp(inten, 0.0f, 1.0f)) * (1 - 0.25f * std::max(inten - 1, 0.0f));
        } else {
          c[k] *= inten;
          c[k] += (1 - c[k]) * std::clamp(lit, 0.0f, 1.0f);
          c[k] += (0 - c[k]) * std::clamp(dark, 0.0f, 1.0f);
        }
        rgb[k] += (c[k] - rgb[k]) * std::clamp(cov * a_tt * bff * L.opacity, 0.0f, 1.0f);
      }
    }
    for (auto& v : rgb) v = std::clamp(v, 0.0f, 1.0f);
    return rgb;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float rgb[3] = {ch(L.bg, 0), ch(L.bg, 1), ch(L.bg, 2)};
      float lx = x + 0.5f - L.plot[0], ly = y + 0.5f - L.plot[1];
      if (lx >= 0 && lx < L.plot[2] && ly >= 0 && ly < L.plot[3]) {
        int ix = int(lx), iy = int(ly);
        if (L.deep) {
          auto d = deep_pixel(ix, iy, {rgb[0], rgb[1], rgb[2]});
          for (int k = 0; k < 3; ++k) out[(size_t(y) * w + x) * 4 + k] = uint8_t(std::lround(d[k] * 255));
          out[(size_t(y) * w + x) * 4 + 3] = 255;
          continue;
        }
        auto t0 = intensity(ix, iy), t = t0;
        // The last row has no row below it and is left unblurred, while the top row takes zero for
        // its missing neighbour.
        if (L.smoothing > 0 && size_t(iy + 1) < L.ymap.size()) {
          auto tu = iy == 0 ? std::array<float, 2>{0, 0} : intensity(ix, iy - 1);
          auto td = intensity(ix, iy + 1);
          for (int k = 0; k < 2; ++k) {
            float blur = 0.25f * tu[k] + 0.5f * t[k] + 0.25f * td[k];
            // Smoothing may raise a value but not lower it. With neighbours at 0.8 and smoothing
            // 0.5, a value of 0.2 becomes 0.35; a value of 0.8 between empty rows stays 0.8.
            t[k] = std::max(t[k], t[k] + (blur - t[k]) * L.smoothing);
          }
        }
        // Side 1 needs to be strictly larger, so a tie goes to side 0. In a layer with one
        // palette, the larger of the two sides is used.
        bool ask = L.bichrome && t[1] > t[0];
        float tv = ask ? t[1] : std::max(t[0], t[1]);
        if (tv > 0) {
          int idx = int(std::nearbyint(tv * 255));
          uint32_t c = (ask ? L.lut_ask : L.lut_bid)[idx];
          // Smoothing can give a value to a pixel with no data of its own. It is painted only
          // where the palette entry is partly transparent, so an opaque palette does not spread
          // beyond its cells.
          if (std::max(t0[0], t0[1]) > 0 || ch(c, 3) < 0.98f) {
            float a = std::clamp(L.opacity * ch(c, 3), 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k) {
              float dimmed = ch(c, k) + (ch(L.bg, k) - ch(c, k)) * std::clamp(L.dim, 0.0f, 1.0f);
              rgb[k] += (dimmed - rgb[k]) * a;
            }
          }
        }
      }
      for (int k = 0; k < 3; ++k) out[(size_t(y) * w + x) * 4 + k] = uint8_t(std::lround(rgb[k] * 255));
      out[(size_t(y) * w + x) * 4 + 3] = 255;
    }
  }
  return out;
}

TEST_F(GpuTest, HeatRingColumnsAndPixels) {
  Renderer& r = make();
  std::mt19937 rng(11);
  HeatFixture f;
  scene::HeatLayer& L = f.L;
  const uint32_t W = 64;
  L.ring_key = {1, 40, 2, 0, 0};  // 40 rows: a ring 64 texels wide
  L.col_base = 4096;
  L.plot = {6, 4, 40, 30};
  L.bg = 0xFF201810u;
  L.lo = 2;
  L.hi = 400;
  L.gamma = 0.8f;
  L.smoothing = 0.5f;
  L.dim = 0.2f;
  L.opacity = 0.9f;
  L.size_floor = 20;
  L.fade = 0.3f;
  L.bichrome = true;
  L.scale = 1;
  L.lut_bid = scene::heat_palette_lut(true, 0x301000, 0x0060FF, 0x00C0FF, 0xFFFFFF);
  L.lut_ask = scene::heat_palette_lut(false, 0, 0, 0xFF4030, 0);
  // Each entry's red byte also becomes its alpha. Entries under 0.98 alpha reach the branch that
  // lets smoothing spread into empty pixels.
  for (auto& c : L.lut_ask) c = (c & 0x00FFFFFFu) | ((c & 0xFF) << 24);  // a palette that fades out
  L.lut_version = 1;
  L.version = 1;
  // Columns at ring positions 4094, 4095, 0 and 1: two texture writes.
  for (int64_t id : {4096 + 4094, 4096 + 4095, 4096 + 4096, 4096 + 4097}) f.column(id, 20, W, rng);
  for (int ix = 0; ix < 40; ++ix) {
    int c = 4094 + ix / 8;  // five columns across, the last two beyond what was sent
    L.xmap.push_back({c, ix % 8 == 7 ? c + 1 : c});
  }
  // Two pixels per row, from row -2 to row 12, with every fifth pixel covering two rows. The
  // negative rows test the wrap in the ring.
  for (int iy = 0; iy < 30; ++iy) L.ymap.push_back({iy / 2 - 2, iy / 2 - 2 + (iy % 5 == 0)});
  PanelScene s;
  scene::scene_clear(s, 52, 38);
  // The scene gets its own copy, because drawing empties its pending list while the fixture's data
  // must remain for the model.
  s.heat = std::make_unique<scene::HeatLayer>(L);
  f.L = *s.heat;
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 52, 38);
  r.render_frame({&p, 1});
  // Four columns in two writes: the run passes the end of the 4,096-column ring, and one write
  // cannot cover both ends.
  EXPECT_EQ(r.stats().heat_copies, 2u);
  EXPECT_EQ(r.stats().heat_columns, 4u);
  EXPECT_TRUE(s.heat->pending.empty());
  auto check = [&](const char* what) {
    auto got = read(r.panel_texture(t), 52, 38);
    auto want = heat_reference(f, W, 52, 38);
    int worst = 0, off = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      int d = std::abs(int(got[k]) - int(want[k]));
      worst = std::max(worst, d);
      off += d > 1;
    }
    EXPECT_EQ(off, 0) << what;
    EXPECT_LE(worst, 1) << what;
  };
  check("first columns");
  for (bool light : {false, true}) {
    s.heat->deep = scene::HeatDeep{1.2f, 1.0f, light ? 0.0f : 0.6f, 30, 200, 3.5f, 4, 20.0f, light};
    // The version tells the renderer that the layer changed. The same change is made to the
    // fixture's copy, or the model would draw something else.
    s.heat->version += 1;
    f.L.deep = s.heat->deep;
    r.render_frame({&p, 1});
    check(light ? "deep walls, light" : "deep walls, dark");
  }
  s.heat->deep.reset();
  f.L.deep.reset();
  // Columns 10, 12 and 11 in that order: one write; the first covers an old id at that position.
  r.reset_stats();
  // Both lists are emptied together, because each pending column stores an offset into the cells.
  f.L.pending.clear();
  f.L.cells.clear();
  for (int64_t id : {4096 + 10, 4096 + 12, 4096 + 11}) f.column(id, 20, W, rng);
  s.heat->pending = f.L.pending;
  s.heat->cells = f.L.cells;
  s.heat->version = 2;
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().heat_copies, 1u);
  EXPECT_EQ(r.stats().heat_columns, 3u);
  // An unchanged layer redraws nothing.
  r.reset_stats();
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().passes, 0u);
  // Dropping the layer redraws the panel once, without it.
  s.heat.reset();
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().passes, 1u);
  auto bare = read(r.panel_texture(t), 52, 38);
  // The scene has no quads, lines or text, so without the layer the texture must be fully cleared,
  // the layer's opaque background included.
  EXPECT_EQ(std::count(bare.begin(), bare.end(), 0), long(bare.size()));
}

// The image-layer tests' field: rows x slots texels of n / 64 in half precision (exact),
// drawn in a 32 x 24 pixel rect at (4, 3) of a 40 x 30 panel over a background quad.
struct ImageField {
  static constexpr uint32_t rows = 16, slots = 8, pw = 32, ph = 24;
  std::vector<float> vals;  // texel (slot, row) at slot * rows + row
};

// A scene holding the layer; `smooth` also widens the pixel spans so that the filter
// takes 1 to 4 taps across slots and 1 to 3 across rows.
PanelScene image_scene(ImageField& f, bool smooth) {
  PanelScene s;
  scene::scene_clear(s, 40, 30);
  scene::scene_alloc_quads(s, 1);
  scene::scene_set_quad(s, 0, Quad{{0, 0, 40, 30}, 0xFF302010u, 0, 0, 0});
  scene::scene_alloc_lines(s, 1);  // an empty underlay line: the background quad goes under the layer
  s.under_quads = 1;
  s.under_lines = 1;
  auto img = std::make_unique<scene::ImageLayer>();
  scene::ImageLayer& L = *img;
  const uint32_t rows = f.rows, slots = f.slots, pw = f.pw, ph = f.ph;
  L.rows = rows;
  L.slots = slots;
  L.rect = {4, 3, 32, 24};
  // The fixed seed gives the same field in both image tests, so their results can be compared
  // between runs.
  std::mt19937 rng(5);
  auto tex = std::make_shared<std::vector<uint16_t>>(rows * slots);
  f.vals.assign(rows * slots, 0);
  for (size_t k = 0; k < tex->size(); ++k) {
    // k / 64 in half precision: exponent and mantissa written out by hand.
    uint32_t n = rng() % 64;
    f.vals[k] = float(n) / 64.0f;
    uint16_t hbits = 0;
    if (n) {
      // For n = 5, shifting by 4 gives 80, so e = 4, the mantissa is (80 - 64) << 4 = 256 and the
      // exponent field 15 - 4 = 11: 1.25 / 16 = 5 / 64. Zero is handled apart, since shifting it
      // would never reach 64.
      int e = 0;
      while ((n << e) < 64) ++e;  // normalise n / 64 into [1, 2) x 2^-e
      uint32_t mant = ((n << e) - 64) << 4;
      hbits = uint16_t(((15 - e) << 10) | mant);
    }
    (*tex)[k] = hbits;
  }
  L.texels = tex;
  L.field_version = 1;
  L.params_version = 1;
  // One array holds five tables in a fixed order: slot coordinate and slot span per pixel column,
  // row coordinate and row span per pixel row, then four marks per slot. The model uses the same
  // offsets. The first coordinates are negative on purpose, meaning no data there.
  for (uint32_t ix = 0; ix < pw; ++ix) L.maps.push_back(float(ix) * 0.25f - 0.5f);
  for (uint32_t ix = 0; ix < pw; ++ix) L.maps.push_back(smooth ? 0.25f + 0.9f * float(ix % 5) : 0.25f);
  for (uint32_t iy = 0; iy < ph; ++iy) L.maps.push_back(float(iy) * 0.6f - 0.2f);
  for (uint32_t iy = 0; iy < ph; ++iy) L.maps.push_back(smooth ? 0.5f + 0.8f * float(iy % 4) : 0.6f);
  for (uint32_t si = 0; si < slots; ++si) {
    // The fading range runs from the second mark to the first, and from the first to the third.
    // The pattern varies by slot: slot 1 fades rows 3 to 9, slot 2 rows 6 to 9, and slot 3 rows 3
    // to 6.
    const float m[4] = {6.0f, si % 2 ? 3.0f : 6.0f, si % 3 ? 9.0f : 6.0f, 0};
    L.maps.insert(L.maps.end(), m, m + 4);
  }
  for (int k = 0; k < 8; ++k) L.stops[k] = {k / 7.0f, 0.5f, 1 - k / 7.0f, 0.4f + 0.08f * k};
  L.lo = 0.2f;
  L.hi = 0.8f;
  L.opacity = 0.8f;
  L.smooth = smooth ? 1.0f : 0.0f;
  L.fade = 0.25f;
  L.log = 1;
  L.gamma = 1.2f;
  s.image = std::move(img);
  return s;
}

// The reference panel: the background, then every pixel of the layer coloured from
// the dollars `usd(sx, ry)` returns for its slot and row coordinates, faded where the
// crossing marks say, through the log scale, gamma and colour ramp.
template <class Usd>
Model image_model(const PanelScene& s, const ImageField& f, Usd&& usd_at) {
  Model m(40, 30);
  m.quad(s.quads[0]);
  const scene::ImageLayer& I = *s.image;
  const uint32_t pw = f.pw, ph = f.ph;
  for (uint32_t iy = 0; iy < ph; ++iy) {
    for (uint32_t ix = 0; ix < pw; ++ix) {
      float sx = I.maps[ix], ry = I.maps[2 * pw + iy];
      if (sx < 0 || ry < 0) continue;
      int s0 = int(std::clamp(std::floor(sx), 0.0f, float(f.slots - 1))), s1 = std::min(s0 + 1, int(f.slots) - 1);
      auto crossed = [&](int si) {
        const float* c = &I.maps[2 * pw + 2 * ph + 4 * si];
        return ((ry < c[0] && ry >= c[1]) || (ry >= c[0] && ry <= c[2])) ? I.fade : 1.0f;
      };
      // The fade is blended between two slots. At sx = 2.25 and row 4, slot 2 is not crossed and
      // slot 3 is, so the factor is 1 + (0.25 - 1) * 0.25 = 0.8125.
      float fade = crossed(s0) + (crossed(s1) - crossed(s0)) * (sx - float(s0));
      float usd = usd_at(ix, iy, sx, ry) * fade;
      if (usd <= 1) continue;
      // 3.3219281 is log2 of 10, so the scale covers 12 decades: 1,000,000 gives 0.5, and with lo
      // 0.2 and hi 0.8 that lands at 0.5 again. Amounts up to 1 were dropped above, as their
      // logarithm is not positive.
      float tt = (std::log2(usd) / (12 * 3.3219281f) - I.lo) / std::max(I.hi - I.lo, 0.0001f);
      if (tt <= 0) continue;
      tt = std::pow(std::min(tt, 1.0f), std::max(I.gamma, 0.05f));
      float x = std::clamp(tt, 0.0f, 1.0f) * 7;
      // Limited to 6 so that the top of the ramp, x = 7, blends between stops 6 and 7 instead of
      // reading past the last one.
      int i = std::min(int(std::floor(x)), 6);
      float fr = x - i, c[4];
      for (int k = 0; k < 4; ++k) c[k] = I.stops[i][k] + (I.stops[i + 1][k] - I.stops[i][k]) * fr;
      m.blend(int(ix) + 4, int(iy) + 3, c[0], c[1], c[2], c[3] * I.opacity);
    }
  }
  return m;
}

float dollars(float v) {
  // The inverse of the log scale: 0.5 gives 1,000,000. Values near zero must return 0, because the
  // formula alone would turn an empty texel into 1 dollar.
  return v <= 0.0001f ? 0 : std::exp2(v * 12 * 3.3219281f);
}

TEST_F(GpuTest, ImageLayerHardRowsMatchTheRules) {
  Renderer& r = make();
  ImageField f;
  PanelScene s = image_scene(f, false);
  const uint32_t rows = f.rows, slots = f.slots;
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 40, 30);
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().image_uploads, 1u);

  // Hard rows: the nearest slot and row, each read at its texel's centre.
  Model m = image_model(s, f, [&](uint32_t, uint32_t, float sx, float ry) {
    // Row coordinates below zero never get here, since image_model skips them, so only the upper
    // end needs a limit.
    int sxs = int(std::clamp(std::floor(sx + 0.5f), 0.0f, float(slots - 1))), rys = int(std::floor(ry + 0.5f));
    return dollars(rys < int(rows) ? f.vals[size_t(sxs) * rows + rys] : f.vals[size_t(sxs) * rows + rows - 1]);
  });
  auto got = read(r.panel_texture(t), 40, 30);
  EXPECT_LE(max_diff(got, m), 1);
  EXPECT_NE(got[(10 * 40 + 30) * 4], 0x10);  // the field shows over the background

  // A resized field re-creates the texture and uploads in the same frame.
  r.reset_stats();
  s.image->rows = 20;
  auto bigger = std::make_shared<std::vector<uint16_t>>(20 * slots, 0);
  s.image->texels = bigger;
  s.image->field_version = 2;
  r.render_frame({&p, 1});
  EXPECT_EQ(r.stats().image_uploads, 1u);
  EXPECT_EQ(r.stats().passes, 1u);
}

// The smoothed path: each pixel averages a grid of taps across its slot and row spans,
// each tap a 1-2-1 filter across rows in dollars over a bilinear read of the field
// (clamped at its edges), as written out plainly here.
TEST_F(GpuTest, ImageLayerSmoothedTapsMatchTheRules) {
  Renderer& r = make();
  ImageField f;
  PanelScene s = image_scene(f, true);
  const int rows = int(f.rows), slots = int(f.slots);
  uint32_t t = r.new_panel_target();
  PaintedPanel p = panel(t, s, 40, 30);
  r.render_frame({&p, 1});

  // A bilinear read at texel coordinates (ry across rows, sx across slots).
  auto bilinear = [&](float sx, float ry) {
    auto axis = [](float c, int n, int& i0, int& i1) {
      const float fl = std::floor(c);
      // The weight comes from the unclamped coordinate and only the indices are clamped. At -0.25
      // both indices are 0, so the read returns the edge texel whatever the weight is.
      i0 = std::clamp(int(fl), 0, n - 1);
      i1 = std::clamp(int(fl) + 1, 0, n - 1);
      return c - fl;
    };
    int r0, r1, s0, s1;
    const float wr = axis(ry, rows, r0, r1), ws = axis(sx, slots, s0, s1);
    auto at = [&](int si, int ri) { return f.vals[size_t(si) * size_t(rows) + size_t(ri)]; };
    return (1 - ws) * ((1 - wr) * at(s0, r0) + wr * at(s0, r1)) + ws * ((1 - wr) * at(s1, r0) + wr * at(s1, r1));
  };
  const scene::ImageLayer& I = *s.image;
  std::set<int> taps_x, taps_y;
  Model m = image_model(s, f, [&](uint32_t ix, uint32_t iy, float sx, float ry) {
    const float spanx = I.maps[f.pw + ix], spany = I.maps[2 * f.pw + f.ph + iy];
    const int nx = int(std::clamp(std::ceil(spanx), 1.0f, 4.0f)), ny = int(std::clamp(std::ceil(spany), 1.0f, 3.0f));
    taps_x.insert(nx);
    taps_y.insert(ny);
    double sum = 0;
    for (int i = 0; i < nx; ++i) {
      for (int j = 0; j < ny; ++j) {
        // Taps sit at the centres of equal parts of the span. Two taps over a span of 1.15 lie at
        // -0.2875 and +0.2875, and a single tap lies in the middle.
        const float ox = ((float(i) + 0.5f) / float(nx) - 0.5f) * spanx;
        const float oy = ((float(j) + 0.5f) / float(ny) - 0.5f) * spany;
        const float x = sx + ox, y = ry + oy;
        // Values become dollars before they are averaged, and the order matters because the scale
        // is logarithmic: 0.25 and 0.75 average to about 500 million dollars, while their mean of
        // 0.5 would give one million.
        sum += (dollars(bilinear(x, y - 1)) + 2 * dollars(bilinear(x, y)) + dollars(bilinear(x, y + 1))) / 4;
      }
    }
    return float(sum / (nx * ny));
  });
  // Guards the test itself: if the spans in the scene change so that some tap count no longer
  // occurs, this fails instead of quietly testing less.
  EXPECT_EQ(taps_x, (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(taps_y, (std::set<int>{1, 2, 3}));
  auto got = read(r.panel_texture(t), 40, 30);
  EXPECT_LE(max_diff(got, m), 1);

  // The smoothed picture differs from the hard one: the filter did run.
  Model hard = image_model(s, f, [&](uint32_t, uint32_t, float sx, float ry) {
    const int sxs = int(std::clamp(std::floor(sx + 0.5f), 0.0f, float(slots - 1))), rys = int(std::floor(ry + 0.5f));
    return dollars(f.vals[size_t(sxs) * size_t(rows) + size_t(std::min(rys, rows - 1))]);
  });
  EXPECT_GT(max_diff(got, hard), 8);
}

}  // namespace
}  // namespace qx::render
