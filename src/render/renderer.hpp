#pragma once
// The window's panel renderer: one retained texture per panel, drawn from the
// panel's scene with only its changed slot ranges uploaded, and composited
// into the window. Needs a current OpenGL 4.5 core context on the calling thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene.hpp"

namespace qx::render {

class GlyphAtlas;

enum class RenderError : uint8_t {
  NoContext,      // no OpenGL 4.5 core context current
  ShaderCompile,  // a built-in shader failed to compile or link
};
// Display text of a renderer error.
std::string_view render_error_text(RenderError e);

// Counters the diagnostics read; reset by the caller when it wants per-frame figures.
struct RenderStats {
  uint64_t bytes = 0;           // bytes written through the staging belt
  uint32_t copies = 0;          // staged copies recorded
  uint64_t quads_uploaded = 0;  // quads covered by merged ranges
  uint64_t lines_uploaded = 0;
  uint64_t texts_uploaded = 0;  // text runs actually written
  uint32_t passes = 0;          // panel render passes encoded
  uint32_t dispatches = 0;      // text layout dispatches
  uint32_t glyphs_added = 0;    // glyphs sent to the GPU tables
  uint32_t heat_columns = 0;    // heat raster columns uploaded
  uint32_t heat_copies = 0;     // heat ring texture writes
  uint32_t image_uploads = 0;   // image layer field uploads
  uint32_t prepare_ns = 0;      // time preparing panels, saturating
  uint32_t composites = 0;      // panel textures composited
  uint32_t staging_chunks = 0;  // staging chunks the belt owns
};

// One panel painted this frame: its target, scene, rectangle in logical points and scale.
struct PaintedPanel {
  uint32_t target;
  scene::PanelScene* scene;
  float x0, y0, x1, y1;
  float scale;
};

// One panel shown this frame: its target and rectangle in physical pixels of the window.
struct CompositeItem {
  uint32_t target;
  float x, y, w, h;
};

// Whether the GPU device is lost; while set nothing is prepared, uploaded or drawn.
bool gpu_device_lost();
// Handler of a lost device: sets the flag.
void on_gpu_device_lost();
// Clears the flag when the window's run restarts with a new device.
void gpu_device_restarted();
// A reset of the graphics context that the renderer found itself, as the crash log names
// it ("GL_GUILTY_CONTEXT_RESET: the graphics context was reset" and the like); none when
// the device is not lost or was lost for another cause (a staging buffer that could not
// be mapped). Cleared with the flag.
std::optional<std::string> gpu_reset_reason();
// The renderer's record of such a reset (the context's reset status); the device is lost.
void on_gpu_context_reset(uint32_t status);

// Raised when a scene held more shapes than one panel draws; cleared each frame.
bool shape_limit_hit();

// Bytes of the GPU buffers every renderer of the process holds now (the panels'
// shape, text and layer buffers, the glyph tables and the staging chunks).
uint64_t gpu_buffer_bytes();

class Renderer {
 public:
  // Builds shaders, pipelines and samplers; srgb_target picks sRGB panel textures with linear output.
  static std::expected<std::unique_ptr<Renderer>, RenderError> create(bool srgb_target, float display_scale);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // A new panel target (1 x 1 texture until its first frame); returns its index.
  uint32_t new_panel_target();
  // Releases a target; its index draws and composites nothing afterwards.
  void release_panel_target(uint32_t target);
  // Forces a full re-upload and redraw of the target at its next frame.
  void invalidate_target(uint32_t target);
  // Resizes, prepares and draws every painted panel into its texture.
  void render_frame(std::span<const PaintedPanel> panels);
  // Draws each listed panel texture into the bound framebuffer of height fb_height (lower-left origin).
  void composite(int fb_height, std::span<const CompositeItem> items);

  // GL texture name and size of a target's panel texture (0 when none).
  uint32_t panel_texture(uint32_t target) const;
  std::pair<uint32_t, uint32_t> panel_size(uint32_t target) const;
  // The glyph atlas (fonts are installed through it).
  GlyphAtlas& glyph_atlas();
  // Diagnostics: a target's laid-out text slots read back, four words per text byte.
  std::vector<uint32_t> read_text_slots(uint32_t target) const;
  const RenderStats& stats() const;
  void reset_stats();
  // Nanoseconds spent drawing panel textures into windows since the renderer was made (on
  // the monotonic clock; a reading that went backwards adds nothing). Never reset.
  uint64_t composite_paint_ns() const;

  struct Impl;

 private:
  explicit Renderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::render
