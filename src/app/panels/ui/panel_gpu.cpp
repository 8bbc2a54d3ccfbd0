#include "app/panels/panel_gpu.hpp"

#include <epoxy/gl.h>

#include "analytics/consent.hpp"
#include "app/dock/app_dock.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/start/restart.hpp"
#include "app/windows/feature_windows.hpp"
#include "render/fonts.hpp"
#include "render/glyphs.hpp"
#include "render/renderer.hpp"
#include "scene/nav/tick_trace.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"
#include "shell/settings.hpp"

namespace qx::app {

void set_panel_fonts(render::Renderer& renderer, std::string_view ui_font, std::string_view mono_font) {
  const render::FontDefinitions defs = render::skin_font_definitions(ui_font, mono_font);
  renderer.glyph_atlas().set_fonts(defs);
  // Without this the layouts guess widths from a generic table, and the themes' faces run
  // wider: footers and captions laid out side by side ran into each other.
  scene::set_text_advances(render::ascii_advances(defs));
}

void panel_composite_draw(const PanelComposite& c, float clip_x0, float clip_y0, float clip_x1, float clip_y1) {
  // ImGui's back end sets no scissor for callbacks: clip like its own draws (lower-left origin).
  const float s = c.scale;
  glEnable(GL_SCISSOR_TEST);
  glScissor(int(clip_x0 * s), int(float(c.fb_height) - clip_y1 * s), int((clip_x1 - clip_x0) * s),
            int((clip_y1 - clip_y0) * s));
  if (c.timing) (void)gpu_timing_arm(*c.timing, clock_now_ns());
  // The texture may have been drawn in the main window's context and be shown in
  // a floating window's: the GPU waits for its draws before sampling it.
  panel_fence_wait(c.fence);
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  const auto v = composite_viewport(c.px[0], c.px[1], c.px[2], c.px[3], max_side > 0 ? max_side : 16384);
  // A panel too small to show still counts the time of its paint.
  if (!v) {
    c.renderer->composite(c.fb_height, {});
    return;
  }
  const render::CompositeItem item{c.target, float((*v)[0]), float((*v)[1]), float((*v)[2]), float((*v)[3])};
  c.renderer->composite(c.fb_height, {&item, 1});
}

void App::render_panels() {
  if (!toolkit.has_native_window()) return;
  if (!paint.renderer && !paint.renderer_failed) {
    const scene::Theme* chosen = shell::settings_theme(settings);
    const scene::Theme* theme = chosen ? chosen : scene::theme_by_name("midnight");
    auto made = render::Renderer::create(false, toolkit.pixels_per_point());
    if (!made || !theme) {
      // Without a renderer the panels show their state texts only.
      paint.renderer_failed = true;
      if (!made) append_crash_log("panel renderer: " + std::string(render::render_error_text(made.error())));
      return;
    }
    paint.renderer = std::move(*made);
    // The Custom look names no faces: the default ones, as in the interface.
    set_panel_fonts(*paint.renderer, chosen ? chosen->ui_font : "", chosen ? chosen->mono_font : "");
    // The appearance sets the panels' look; this is the theme's own until it has.
    if (!paint.chart_style)
      paint.chart_style = std::make_unique<scene::ChartStyle>(scene::chart_style_from_theme(*theme, false));
    prewarm_ascii_glyphs(*this, paint.chart_style->font_px);
  }
  if (!paint.renderer) return;
  gpu_timing_poll(paint.gpu_timing, clock_now_ns());
  for (auto& [id, slot] : panels)
    if (slot.host && slot.shown_frame == frame_counter) ensure_panel_target(slot, *paint.renderer);
  RenderPassInput in;
  in.frame = frame_counter;
  in.surface = -1;
  in.now_ns = clock_now_ns();
  in.style = paint.chart_style.get();
  in.renderer = paint.renderer.get();
  in.device_lost = render::gpu_device_lost() || gpu_lost.load();
  if (connection && connection->live) in.engine_start_ns = connection->live->created;
  paint.native_fences.clear();
  dock_native_frame_fences(*this, paint.native_fences);
  in.wait_fences = paint.native_fences;
  in.fund = app_fund_exchange(*this);
  in.footprint_fault = faults.footprint;
  paint.last_render_pass = chart_render_pass(panels, in, paint.render_scratch.get());
  // The frame's probe: from the data painted fresh and the submit of its pictures to the screen.
  if (probe_in_flight) {
    probe_presenting = probe_in_flight;
    // The receipt of the newest trades a chart traced goes with the frame that drew them,
    // measured once the frame is on screen; taking it leaves none for a later frame.
    complete_frame_probe(probes, std::move(probe_in_flight), paint.last_render_pass.times.fresh_recv_ns,
                         paint.last_render_pass.submit_ns, scene::latency_take_pending_recv_ns());
  }
  paint.build_times.push(paint.last_render_pass.build_ns);
  paint.upload_times.push(paint.last_render_pass.upload_ns);
  const PaintedTimes& t = paint.last_render_pass.times;
  for (const auto& sample : t.latency) paint.feed_latency.push_back(sample);
  while (paint.feed_latency.size() > 64) paint.feed_latency.pop_front();
  if (t.slow_dom_delay_ns && !t.fresh_recv_ns) {
    ++paint.slow_dom_frames;
    paint.slow_dom_max_ns = std::max(paint.slow_dom_max_ns, t.slow_dom_delay_ns);
  }
  for (auto& t : paint.last_render_pass.toasts) push_toast(toasts, std::move(t), in.now_ns);
  for (auto& line : paint.last_render_pass.crash_lines) {
    append_crash_log(line);
    analytics::analytics_tally_crash("panel");
  }
}

}  // namespace qx::app
