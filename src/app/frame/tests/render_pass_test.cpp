// The panels' render pass with the real renderer on Mesa through EGL
// surfaceless: only shown panels are painted, textures follow the on-screen
// size, a failing panel is retried 4 s later at most four times, a source
// switch holds the picture at most 4 s, and a frame without news paints and
// uploads nothing.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/automation/tests/fake_engine.hpp"
#include "app/frame/gpu_timing.hpp"
#include "app/frame/render_pass.hpp"
#include "app/panels/panel_gpu.hpp"
#include "app/start/clock.hpp"
#include "app/tests/test_panels.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

using test::RecordingPanel;

constexpr int64_t kSecond = 1'000'000'000;

class RenderPass : public testing::Test {
 protected:
  void SetUp() override {
    auto gl = render::HeadlessGl::create();
    if (!gl) GTEST_SKIP() << gl.error();
    gl_ = std::move(*gl);
    auto r = render::Renderer::create(false, 1.0f);
    ASSERT_TRUE(r.has_value()) << render::render_error_text(r.error());
    renderer = std::move(*r);
    style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
    engine = std::make_shared<test::FakeEngine>();
    ctl = std::make_shared<sdk::AsyncCtl>(engine);
  }
  void TearDown() override {
    release_panel_targets(panels, renderer.get());
    panels.clear();
    renderer.reset();
    ctl.reset();
  }
  // A slot with a built panel, shown at `rect` (min x, min y, max x, max y) on the main window.
  RecordingPanel& add(uint64_t id, std::array<float, 4> rect) {
    auto p = std::make_unique<RecordingPanel>();
    RecordingPanel& ref = *p;
    auto host = sdk::panel_host_new(std::move(p), ctl, spsc::WakeSignal::create());
    EXPECT_TRUE(host.has_value());
    PanelSlot& s = panels[id];
    s.kind = "chart";
    s.host = std::move(*host);
    s.rect = rect;
    ensure_panel_target(s, *renderer);
    return ref;
  }
  void show_all() {
    for (auto& [id, s] : panels) s.shown_frame = frame;
  }
  RenderPassInput input(int64_t now) {
    RenderPassInput in;
    in.frame = frame;
    in.now_ns = now;
    in.style = &style;
    in.renderer = renderer.get();
    in.max_texture = 4096;
    return in;
  }
  RenderPassResult pass(int64_t now) { return chart_render_pass(panels, input(now)); }
  // The panel texture's pixel at (x, y), RGBA8.
  uint32_t texel(uint64_t id, uint32_t x, uint32_t y) {
    const uint32_t t = panels.at(id).target;
    auto [w, h] = renderer->panel_size(t);
    std::vector<uint32_t> px(size_t(w) * h);
    glGetTextureImage(renderer->panel_texture(t), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size() * 4), px.data());
    return px[size_t(y) * w + x];
  }

  std::unique_ptr<render::HeadlessGl> gl_;
  std::unique_ptr<render::Renderer> renderer;
  scene::ChartStyle style{};
  std::shared_ptr<test::FakeEngine> engine;
  std::shared_ptr<sdk::AsyncCtl> ctl;
  PanelMap panels;
  uint64_t frame = 1;
};

TEST_F(RenderPass, OnlyShownPanelsPaintAndAnIdleFrameUploadsNothing) {
  RecordingPanel& a = add(1, {0, 0, 40, 30});
  RecordingPanel& b = add(2, {50, 0, 70, 10});
  b.color = 0xFF00FF00u;
  show_all();
  RenderPassResult r = pass(kSecond);
  EXPECT_EQ(r.panels_painted, 2u);
  EXPECT_EQ(r.panels_drawn, 2u);
  EXPECT_GT(r.bytes_uploaded, 0u);
  EXPECT_EQ(r.submit_ns, kSecond);
  EXPECT_EQ(renderer->panel_size(panels.at(1).target), (std::pair<uint32_t, uint32_t>{40, 30}));
  EXPECT_EQ(a.width, 40.0f);
  EXPECT_EQ(texel(1, 20, 15), a.color);
  EXPECT_EQ(texel(2, 10, 5), b.color);

  // The next frame brings nothing new: no panel paints, nothing is uploaded or drawn.
  ++frame;
  show_all();
  r = pass(kSecond + 16'000'000);
  EXPECT_EQ(r.panels_painted, 0u);
  EXPECT_EQ(r.panels_drawn, 0u);
  EXPECT_EQ(r.bytes_uploaded, 0u);
  EXPECT_EQ(r.submit_ns, 0) << "nothing handed to the GPU";
  EXPECT_EQ(texel(1, 20, 15), a.color) << "the texture keeps the picture drawn last";

  // A panel that asks for frames paints; one shown on another surface or not
  // shown this frame is neither painted nor resized.
  ++frame;
  a.frame_wanted = true;
  show_all();
  panels.at(2).surface = 3;
  panels.at(2).rect = {0, 0, 200, 200};
  r = pass(kSecond + 32'000'000);
  EXPECT_EQ(r.panels_painted, 1u);
  EXPECT_EQ(r.panels_drawn, 1u);
  EXPECT_EQ(panels.at(2).pixel_width, 20u);
  ++frame;
  panels.at(2).surface = -1;
  r = pass(kSecond + 48'000'000);
  EXPECT_EQ(r.panels_painted, 0u) << "nothing was shown this frame";
}

TEST_F(RenderPass, TextureSizeFollowsTheRectangleWithinBounds) {
  add(1, {0, 0, 0.4f, 0.4f});
  add(2, {0, 0, 9000, 20});
  show_all();
  pass(kSecond);
  EXPECT_EQ(panels.at(1).pixel_width, 1u);
  EXPECT_EQ(panels.at(1).pixel_height, 1u);
  EXPECT_EQ(panels.at(2).pixel_width, 4096u);
  // A scaled window: each edge rounded on its own.
  ++frame;
  panels.at(1).rect = {10.3f, 0, 20.6f, 10};
  panels.at(1).points_to_pixels = 1.5f;
  show_all();
  RenderPassResult r = pass(kSecond * 2);
  EXPECT_EQ(panels.at(1).pixel_width, 31u - 15u);
  EXPECT_EQ(r.panels_painted, 1u) << "a resized panel paints again";
}

// The tab body's quick button ("Center", "Now") reaches the panel's picture: each paint
// sees where it stands in the panel's pixels, and a hidden button is gone from the next one.
TEST_F(RenderPass, EveryPaintSeesTheQuickButtonOverThePanel) {
  RecordingPanel& a = add(1, {0, 0, 40, 30});
  std::optional<scene::Rect> seen;
  a.on_paint = [&] { seen = panels.at(1).scene->cover; };
  panels.at(1).cover_px = std::array<float, 4>{10, 12, 20, 8};
  show_all();
  pass(kSecond);
  ASSERT_EQ(a.paint_calls, 1u);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ((std::array<float, 4>{seen->x, seen->y, seen->w, seen->h}), (std::array<float, 4>{10, 12, 20, 8}));
  ++frame;
  panels.at(1).cover_px.reset();
  panels.at(1).needs_paint = true;  // as the tab body asks when the button moves
  show_all();
  pass(kSecond * 2);
  ASSERT_EQ(a.paint_calls, 2u);
  EXPECT_FALSE(seen.has_value());
}

TEST_F(RenderPass, FailedPanelRetriesAfterFourSecondsAtMostFourTimes) {
  RecordingPanel& p = add(1, {0, 0, 16, 16});
  RecordingPanel& healthy = add(2, {20, 0, 36, 16});
  p.fail_paints = 100;
  int64_t now = 10 * kSecond;
  show_all();
  RenderPassResult r = pass(now);
  ASSERT_EQ(r.crash_lines.size(), 1u);
  EXPECT_EQ(r.crash_lines[0], "panel 'chart' draw panicked (caught, 1 so far): scene build failed");
  EXPECT_EQ(panels.at(1).failure, "scene build failed");
  EXPECT_EQ(r.panels_painted, 1u) << "the other panel is still drawn in the same pass";
  EXPECT_EQ(healthy.paint_calls, 1u);
  for (uint32_t failures = 1; failures <= 5; ++failures) {
    const uint64_t calls = p.paint_calls;
    ++frame;
    show_all();
    pass(now + kPanelRetryNs - 1);
    EXPECT_EQ(p.paint_calls, calls) << "not retried before 4 s";
    ++frame;
    show_all();
    now += kPanelRetryNs;
    r = pass(now);
    if (failures <= 4) {
      EXPECT_EQ(p.paint_calls, calls + 1) << "retried after " << failures << " failures";
      EXPECT_EQ(panels.at(1).failures, failures + 1);
    } else {
      EXPECT_EQ(p.paint_calls, calls) << "never again after the fifth failure";
    }
  }
  ++frame;
  show_all();
  pass(now + 100 * kSecond);
  EXPECT_EQ(panels.at(1).failures, 5u);
}

// The pass's build time is the panels' own work, summed over the panels it visits; a
// pass that visits none builds nothing and hands nothing to the GPU.
int64_t g_pass_clock = 0;
int64_t pass_clock() {
  return g_pass_clock;
}

TEST_F(RenderPass, BuildTimeIsThePanelsOwnWorkSummed) {
  RecordingPanel& a = add(1, {0, 0, 16, 16});
  RecordingPanel& b = add(2, {20, 0, 36, 16});
  a.on_paint = [] { g_pass_clock += 3'000'000; };
  b.on_paint = [] { g_pass_clock += 2'000'000; };
  show_all();
  RenderPassInput in = input(kSecond);
  in.clock_ns = pass_clock;
  RenderPassResult r = chart_render_pass(panels, in);
  EXPECT_EQ(r.panels_painted, 2u);
  EXPECT_EQ(r.build_ns, 5'000'000) << "3 ms and 2 ms of painting";
  EXPECT_EQ(r.upload_ns, 0) << "the held clock did not move while the GPU work was handed over";
  ++frame;
  in.frame = frame;
  r = chart_render_pass(panels, in);
  EXPECT_EQ(r.build_ns, 0) << "no panel was shown this frame";
  EXPECT_EQ(r.upload_ns, 0);
}

// A failed panel resized while it waits to retry draws the retry at its new size.
TEST_F(RenderPass, APanelResizedWhileWaitingToRetryIsToldItsNewSize) {
  RecordingPanel& p = add(1, {0, 0, 16, 16});
  p.fail_paints = 1;
  const int64_t now = 10 * kSecond;
  show_all();
  pass(now);
  ASSERT_TRUE(panels.at(1).failure);
  ++frame;
  panels.at(1).rect = {0, 0, 40, 24};
  show_all();
  pass(now + kSecond);  // still waiting: the new size is only recorded
  ++frame;
  show_all();
  pass(now + kPanelRetryNs);
  EXPECT_FALSE(panels.at(1).failure);
  EXPECT_EQ(p.width, 40.0f);
  EXPECT_EQ(p.height, 24.0f);
}

TEST_F(RenderPass, SourceSwitchHoldsThePictureAtMostFourSeconds) {
  RecordingPanel& p = add(1, {0, 0, 16, 16});
  show_all();
  pass(kSecond);
  ASSERT_EQ(p.paint_calls, 1u);
  // A switch whose new data never arrives: one need without a record.
  sdk::PanelHost& h = *panels.at(1).host;
  sdk::PanelDataNeed need;
  need.kind = engine::NeedKind::Chart;
  need.instruments.assign(1, 7);
  h.needs.push_back(need);
  h.handles.resize(1);
  h.retries.resize(1);
  h.switch_needs.emplace(sdk::PanelDataNeed{}, need);
  p.frame_wanted = true;
  for (int64_t t : {2 * kSecond, 3 * kSecond, 5 * kSecond + kSecond - 1}) {
    ++frame;
    show_all();
    pass(t);
  }
  EXPECT_EQ(p.paint_calls, 1u) << "no paint while the switch waits";
  ++frame;
  show_all();
  pass(6 * kSecond);
  EXPECT_FALSE(h.switch_needs.has_value());
  EXPECT_EQ(p.paint_calls, 2u) << "painted again 4 s after the wait began";
}

// Stream slots are taken in while the frame's 150 µs last, shared by every
// surface of the frame; over it, fresh slots keep for the next frame. Each
// take here costs 60 µs on the pass's clock.
int64_t g_stream_clock = 0;
int64_t stream_clock() {
  return g_stream_clock;
}

TEST_F(RenderPass, StreamSlotsShareOneBudgetPerFrame) {
  std::vector<RecordingPanel*> p;
  for (uint64_t id = 1; id <= 4; ++id) {
    p.push_back(&add(id, {float(id) * 20, 0, float(id) * 20 + 10, 10}));
    p.back()->on_stream = [] { g_stream_clock += 60'000; };
  }
  // Panel 4 on a floating window's surface.
  panels.at(4).surface = 7;
  const auto frame_pass = [&](int64_t surface, int64_t now) {
    RenderPassInput in;
    in.frame = frame;
    in.surface = surface;
    in.now_ns = now;
    in.style = &style;
    in.renderer = renderer.get();
    in.clock_ns = stream_clock;
    return chart_render_pass(panels, in);
  };
  struct Case {
    std::array<int, 4> fresh;  // slots waiting before the frame
    std::array<int, 4> taken;  // takes after it, in total
    uint32_t painted;          // on the main window: the first paints, then only after a take
  };
  // Three takes reach 180 µs: the fourth panel's slot waits, then goes first next frame.
  const Case cases[] = {
      {{1, 1, 1, 1}, {1, 1, 1, 0}, 3}, {{0, 0, 0, 0}, {1, 1, 1, 1}, 0}, {{1, 0, 0, 0}, {2, 1, 1, 1}, 1}};
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    ++frame;
    show_all();
    render_stream_budget_reset();
    for (size_t i = 0; i < 4; ++i) p[i]->stream_slots += cases[k].fresh[i];
    const RenderPassResult main = frame_pass(-1, kSecond * int64_t(k + 1));
    (void)frame_pass(7, kSecond * int64_t(k + 1));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p[i]->streams_taken, cases[k].taken[i]) << "panel " << i + 1;
    EXPECT_EQ(main.panels_painted, cases[k].painted);
    if (k == 0) EXPECT_EQ(render_stream_budget_spent(), 180'000);
  }
}

TEST_F(RenderPass, NoticesBecomeToastsAndNoRendererRendersNothing) {
  // A chart's and a DOM's notices reach the user; another kind's is not asked for.
  const char* kinds[] = {"chart", "dom", "watchlist"};
  for (uint64_t id = 1; id <= 3; ++id) {
    add(id, {0, 0, 16, 16}).notice = std::string(kinds[id - 1]) + " notice";
    panels.at(id).kind = kinds[id - 1];
  }
  show_all();
  RenderPassResult r = pass(kSecond);
  std::sort(r.toasts.begin(), r.toasts.end());
  EXPECT_EQ(r.toasts, (std::vector<std::string>{"chart notice", "dom notice"}));
  RenderPassInput in;
  in.frame = ++frame;
  in.style = &style;
  show_all();
  EXPECT_EQ(chart_render_pass(panels, in).panels_painted, 0u);
}

// The completion times are when the GPU finished, not when a later frame looked: the
// looks here come ten and twenty seconds after the work, as an idle window's next frames
// may, and the stamps stay at the work's own end (well inside those ten seconds).
TEST_F(RenderPass, OnlyTheFirstCompositeOfAFrameIsTimed) {
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  RecordProperty("timestamp_bits", bits);
  constexpr int64_t kLater = 10 * kSecond;
  GpuFrameTiming t;
  const int64_t start = clock_now_ns();
  gpu_timing_poll(t, start);  // each frame looks before its panels are painted
  EXPECT_TRUE(gpu_timing_arm(t, start));
  EXPECT_FALSE(gpu_timing_arm(t, start + 1)) << "a second panel in the same frame registers nothing";
  EXPECT_EQ(t.prepare_ns, start);
  glFinish();
  gpu_timing_poll(t, start + kLater);
  EXPECT_EQ(t.frames_done, 1u);
  EXPECT_FALSE(t.armed.load()) << "the next frame's first composite arms again";
  glFinish();
  gpu_timing_poll(t, start + 2 * kLater);
  if (bits > 0) {
    EXPECT_GE(t.first_done_ns, start);
    EXPECT_LT(t.first_done_ns, start + kLater) << "stamped when the GPU finished";
    EXPECT_GE(t.second_done_ns, start + kLater);
    EXPECT_LT(t.second_done_ns, start + 2 * kLater);
  } else {
    EXPECT_EQ(t.first_done_ns, start + kLater) << "without timestamp queries the look's time stands in";
    EXPECT_EQ(t.second_done_ns, start + 2 * kLater);
  }
  EXPECT_TRUE(gpu_timing_arm(t, start + 3 * kLater));
  gpu_timing_release(t);
}

// A panel's paint adds its time to the renderer's paint time whether it draws or not:
// a rectangle under a pixel, an index past the textures and a drawn panel alike.
TEST_F(RenderPass, EveryCompositeAddsItsPaintTime) {
  add(1, {0, 0, 40, 30});
  const struct {
    const char* what;
    uint32_t target;
    std::array<float, 4> px;
  } cases[] = {
      {"drawn", panels[1].target, {0, 0, 40, 30}},
      {"under a pixel wide", panels[1].target, {0, 0, 0.4f, 30}},
      {"under a pixel high", panels[1].target, {0, 0, 40, 0.4f}},
      {"no such texture", 9999, {0, 0, 40, 30}},
  };
  for (const auto& c : cases) {
    PanelComposite pc;
    pc.renderer = renderer.get();
    pc.target = c.target;
    pc.px = c.px;
    pc.fb_height = 100;
    const uint64_t before = renderer->composite_paint_ns();
    panel_composite_draw(pc, 0, 0, 100, 100);
    EXPECT_GT(renderer->composite_paint_ns(), before) << c.what;
  }
}

// A second context of the share group, as a floating window has: made current
// while it lives, the first one current again after.
class SharedContext {
 public:
  SharedContext() : dpy_(eglGetCurrentDisplay()), main_(eglGetCurrentContext()) {
    const EGLint attrs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    ctx_ = eglCreateContext(dpy_, EGL_NO_CONFIG_KHR, main_, attrs);
    if (ctx_ != EGL_NO_CONTEXT) eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_);
  }
  ~SharedContext() {
    eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, main_);
    if (ctx_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, ctx_);
  }
  bool ok() const { return ctx_ != EGL_NO_CONTEXT; }

 private:
  EGLDisplay dpy_;
  EGLContext main_;
  EGLContext ctx_ = EGL_NO_CONTEXT;
};

TEST_F(RenderPass, DrawnTexturesCarryAFenceAnotherContextWaitsOn) {
  RecordingPanel& a = add(1, {0, 0, 40, 30});
  RecordingPanel& b = add(2, {50, 0, 90, 30});
  b.color = 0xFF00FF00u;
  show_all();
  ASSERT_EQ(pass(kSecond).panels_drawn, 2u);
  void* fence = panels.at(1).fence.get();
  ASSERT_NE(fence, nullptr);
  EXPECT_EQ(panels.at(2).fence.get(), fence) << "the textures of one pass share one fence";
  {
    // A floating window's context: its commands wait for the draws, then it reads what was drawn.
    SharedContext other;
    ASSERT_TRUE(other.ok());
    panel_fence_wait(fence);
    EXPECT_EQ(texel(1, 20, 15), a.color);
    EXPECT_EQ(texel(2, 20, 15), b.color);
    const GLenum done = glClientWaitSync(static_cast<GLsync>(fence), GL_SYNC_FLUSH_COMMANDS_BIT, 30 * kSecond);
    EXPECT_TRUE(done == GL_ALREADY_SIGNALED || done == GL_CONDITION_SATISFIED);
  }
  // An idle frame draws nothing and keeps the fences; a panel drawn again gets a
  // new one while the other keeps the old one.
  ++frame;
  show_all();
  ASSERT_EQ(pass(kSecond + 16'000'000).panels_drawn, 0u);
  EXPECT_EQ(panels.at(1).fence.get(), fence);
  ++frame;
  a.frame_wanted = true;
  show_all();
  ASSERT_EQ(pass(kSecond + 32'000'000).panels_drawn, 1u);
  EXPECT_NE(panels.at(1).fence.get(), fence);
  EXPECT_EQ(panels.at(2).fence.get(), fence);
  // The old fence is deleted only once no texture holds it, at the next pass.
  EXPECT_EQ(panel_fences_retired(), 0u);
  panels.at(2).fence.reset();
  EXPECT_EQ(panel_fences_retired(), 1u);
  a.frame_wanted = false;
  ++frame;
  show_all();
  pass(kSecond + 48'000'000);
  EXPECT_EQ(panel_fences_retired(), 0u);
  // A pass that draws waits first for what another context sampled.
  GLsync sampled = nullptr;
  {
    SharedContext other;
    ASSERT_TRUE(other.ok());
    (void)texel(1, 20, 15);
    sampled = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
  }
  void* waits[] = {sampled};
  ++frame;
  a.frame_wanted = true;
  show_all();
  RenderPassInput in;
  in.frame = frame;
  in.now_ns = kSecond + 64'000'000;
  in.style = &style;
  in.renderer = renderer.get();
  in.max_texture = 4096;
  in.wait_fences = waits;
  EXPECT_EQ(chart_render_pass(panels, in).panels_drawn, 1u);
  EXPECT_EQ(texel(1, 20, 15), a.color);
  glDeleteSync(sampled);
  EXPECT_EQ(gl_->errors(), 0) << "no GL error from fences made, waited on or deleted";
}

TEST(CompositeViewport, RoundsCutsAndKeepsNegativeOrigins) {
  const int t = 1000;
  using V = std::optional<std::array<int, 4>>;
  EXPECT_EQ(composite_viewport(10.4f, 20.6f, 100.2f, 50.0f, t), (V{{10, 21, 101, 50}}));
  EXPECT_EQ(composite_viewport(0, 0, 0.4f, 10, t), std::nullopt) << "less than a pixel wide";
  EXPECT_EQ(composite_viewport(0, 0, 5000, 10, t), (V{{0, 0, 1000, 10}})) << "cut to the largest texture side";
  EXPECT_EQ(composite_viewport(-30, -5, 100, 100, t), (V{{-30, -5, 100, 100}}));
  EXPECT_EQ(composite_viewport(-5000, 0, 100, 100, t), (V{{-2000, 0, 100, 100}}));
  EXPECT_EQ(composite_viewport(NAN, 0, 100, 100, t), std::nullopt);
}

TEST(PaintedTimes, SlowDomFramesAndLatencySamples) {
  constexpr int64_t ms = 1'000'000;
  struct Case {
    int64_t publish_after;
    bool slow;
  };
  for (const Case c : {Case{25 * ms, true}, Case{20 * ms, true}, Case{19'900'000, false}}) {
    PaintedTimes t;
    int64_t newest = 0;
    account_painted(newest, 1000 * ms, 990 * ms, 1000 * ms + c.publish_after, true, 0, false, 2000 * ms, t);
    EXPECT_EQ(t.slow_dom_delay_ns != 0, c.slow) << c.publish_after;
    EXPECT_EQ(t.fresh_recv_ns != 0, !c.slow) << "a slow frame is not the fresh pair";
    EXPECT_EQ(t.newest_dom_recv_ns, 1000 * ms);
    ASSERT_EQ(t.latency.size(), 1u);
    EXPECT_EQ(t.latency[0], (std::pair<int64_t, int64_t>{2000 * ms, 10 * ms}));
    EXPECT_EQ(newest, 1000 * ms);
  }
  // Data the slot painted before, an exchange time before the engine started, or a pause: no sample.
  PaintedTimes t;
  int64_t newest = 1000 * ms;
  account_painted(newest, 1000 * ms, 990 * ms, 1001 * ms, true, 0, false, 0, t);
  int64_t fresh = 0;
  account_painted(fresh, 1000 * ms, 990 * ms, 1001 * ms, false, 995 * ms, false, 0, t);
  int64_t paused = 0;
  account_painted(paused, 1000 * ms, 990 * ms, 1001 * ms, false, 0, true, 0, t);
  EXPECT_TRUE(t.latency.empty());
  EXPECT_EQ(t.fresh_recv_ns, 0) << "only DOM panels give the fresh pair";
}

}  // namespace
}  // namespace qx::app
