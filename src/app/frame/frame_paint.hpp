#pragma once
// What the frame keeps to paint the panels: the renderer and the chart style it draws
// with, the composites ImGui paints into the window, the GPU timing of the first of
// them, the last render pass with its scratch, and the timings the diagnostics read.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "app/frame/gpu_timing.hpp"
#include "app/frame/probes.hpp"
#include "app/frame/render_pass.hpp"  // also declares render::Renderer and scene::ChartStyle

namespace qx::app {

// The picture of one shown panel, drawn into the window when ImGui paints the body.
struct PanelComposite {
  render::Renderer* renderer = nullptr;
  uint32_t target = 0;
  std::array<float, 4> px{};  // x, y, w, h in framebuffer pixels
  int fb_height = 0;
  float scale = 1.0f;  // framebuffer pixels per point
  GpuFrameTiming* timing = nullptr;
  void* fence = nullptr;  // waited on before the texture is sampled (the slot holds it)
};

// The painting state one App keeps from frame to frame.
struct FramePaint {
  std::deque<PanelComposite> composites;
  std::unique_ptr<render::Renderer> renderer;  // with a native window, made at the first frame
  GpuFrameTiming gpu_timing;                   // armed by the first composite of a frame
  bool renderer_failed = false;
  std::unique_ptr<scene::ChartStyle> chart_style;
  RenderPassResult last_render_pass;
  std::vector<void*> native_fences;  // the floating windows' last frames, waited on by the render pass
  BoundedSamples chrome_times;       // how long each frame took to reach its panels
  BoundedSamples build_times;        // the render pass's panel work per frame
  BoundedSamples upload_times;       // the render pass's GPU work per frame, up to its submission
  std::deque<std::pair<int64_t, int64_t>> feed_latency;  // (frame time, receive - exchange), newest 64
  uint64_t slow_dom_frames = 0;
  int64_t slow_dom_max_ns = 0;
  std::unique_ptr<RenderPassScratch, RenderPassScratchDeleter> render_scratch = render_pass_scratch_new();
};

}  // namespace qx::app
