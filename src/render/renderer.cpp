/*
 * Draws each panel's scene into a texture of its own, then composites those textures into the
 * caller's framebuffer. render_frame resizes the targets, has prepare upload what changed, lays
 * out text in a compute pass and redraws just the panels that prepare returned; the others keep
 * their finished texture. The targets share one glyph atlas, whose generation number tells a panel
 * that its glyphs and text layout are out of date. Uploads of panel records and glyph tables go
 * through one staging belt, closed at the end of the frame. A lost device is a process-wide flag
 * that turns render_frame into a no-op until it is cleared. The code needs its GL context to be
 * current, also for destruction.
 */
#include "render/renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "render/glyphs.hpp"
#include "render/shader_sources.hpp"
#include "render/staging.hpp"

namespace qx::render {

using detail::GrowBuffer;
using detail::UploadStats;
using scene::DirtyRange;
using scene::PanelScene;

namespace {

// Process-wide rather than per renderer: a loss seen by one renderer stops the others too.
std::atomic<bool> g_device_lost{false};
std::atomic<uint32_t> g_reset_status{0};  // GL_NO_ERROR: no reset seen
// Cleared at the start of render_frame and set by prepare when a scene holds more records than one
// panel draws, so it describes the latest frame.
std::atomic<bool> g_shape_limit{false};

// Ends the process rather than let an upload read past the end of a scene's array.
[[noreturn]] void bounds_fail(const char* what, size_t end, size_t count) {
  std::fprintf(stderr, "qx-render: %s range end %zu beyond the scene's %zu\n", what, end, count);
  std::abort();
}

// Nearest integer, halves away from zero: the one rounding rule of panel edges, used by
// both the texture size and the composite so a panel never composites wider than its texture.
double nearest(double v) {
  return std::round(v);
}

// The test is written as !(v > 0) so that NaN also gives 0, along with zero and negatives. Values
// from 4294967295 up give UINT32_MAX, because converting an out-of-range double to an integer is
// undefined. Fractions are cut: 2.9 gives 2.
uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t round4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// Ranges closer than 64 slots become one copy.
void merge_ranges(std::vector<DirtyRange>& r) {
  // Merges in place and needs the ranges in rising order of lo, since a merge raises hi but does
  // not lower lo. {0,10}, {60,70}, {200,210} becomes {0,70}, {200,210}: 60 is below 10 + 64, while
  // 200 is not below 70 + 64. The slots in a bridged gap are sent again with the values they
  // already have, which costs a few bytes but saves a copy.
  if (r.empty()) return;
  size_t w = 0;
  for (size_t i = 1; i < r.size(); ++i) {
    if (r[i].lo < r[w].hi + 64) {
      r[w].hi = std::max(r[w].hi, r[i].hi);
    } else {
      r[++w] = r[i];
    }
  }
  r.resize(w + 1);
}

// Puts the version line and the LINEAR_OUT switch in front of the shared source and the stage's
// body, so one shader text serves both sRGB and plain targets. Lengths are passed because a
// string_view need not end in a zero byte. On failure it appends the driver's message to log and
// returns 0; otherwise the caller owns the shader.
GLuint compile(GLenum stage, std::string_view body, bool linear_out, std::string& log) {
  std::string head = std::string("#version 450 core\n#define LINEAR_OUT ") + (linear_out ? "1" : "0") + "\n";
  const GLchar* parts[] = {head.data(), shaders::common_glsl.data(), body.data()};
  const GLint lens[] = {static_cast<GLint>(head.size()), static_cast<GLint>(shaders::common_glsl.size()),
                        static_cast<GLint>(body.size())};
  GLuint s = glCreateShader(stage);
  glShaderSource(s, 3, parts, lens);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buf[2048];
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    log += buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// A program of one compute stage (fs empty) or a vertex and a fragment stage.
GLuint link(const char* label, std::string_view vs, std::string_view fs, bool linear_out, std::string& log) {
  // The fragment stage is compiled even when the first stage failed, so the log carries the errors
  // of both.
  GLuint v = compile(fs.empty() ? GL_COMPUTE_SHADER : GL_VERTEX_SHADER, vs, linear_out, log);
  GLuint f = fs.empty() ? 0 : compile(GL_FRAGMENT_SHADER, fs, linear_out, log);
  if (!v || (!fs.empty() && !f)) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  if (f) glAttachShader(p, f);
  glLinkProgram(p);
  // Deleting a shader that is attached only marks it; it goes away together with the program.
  glDeleteShader(v);
  if (f) glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[2048];
    glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
    log += buf;
    glDeleteProgram(p);
    return 0;
  }
  glObjectLabel(GL_PROGRAM, p, -1, label);
  return p;
}

// Copied to the GPU byte for byte, so the field order must match the shaders' block. upload_text
// rewrites text_count alone through its offset, while make_texture writes the whole block.
struct PanelUniform {
  float size[2];
  uint32_t text_count;
  uint32_t pad;
};
static_assert(sizeof(PanelUniform) == 16);

// What preparing one panel asks the render pass to draw.
struct PanelDraw {
  bool uploaded = false;
  uint32_t target = 0;
  // The under_ counts cover the primitives drawn before the heat and image layers. They are
  // prefixes of the same buffers, not separate lists.
  uint32_t quads = 0, lines = 0, under_lines = 0, under_quads = 0;
  uint32_t over_first = 0, over_end = 0, over_lines = 0;  // the band of quads over the lines
  uint32_t texts = 0, text_bytes = 0;
  // Makes render_frame lay the text out again even when the atlas generation is unchanged.
  bool text_changed = false;
  bool heat = false;
  bool image = false;
};

// Made of 16-byte groups of four values, which keeps the C++ layout free of padding and in line
// with std140 rules.
struct HeatUniform {
  float panel[4], plot[4], bg[4], params[4], extra[4];
  uint32_t kinds[4], sizes[4];
  float deep[4], deepa[4];
  int32_t deepi[4];
};
static_assert(sizeof(HeatUniform) == 160);

// The GPU copy of a panel's heat raster: a ring of 4,096 columns, each with 16 bytes of
// column data.
constexpr size_t kHeatColmetaBytes = 4096 * 16;
struct HeatGpu {
  GLuint ring = 0, colmeta = 0, xmap = 0, ymap = 0, uniform = 0, lut[2] = {0, 0};
  uint32_t width = 0;
  scene::HeatRingKey key;
  // Allocated bytes, not bytes in use; the destructor and the map step in heat_layer_sync need
  // them to delete a buffer with the size it was made with.
  size_t xcap = 0, ycap = 0;
  // UINT64_MAX stands for nothing uploaded yet, so the first sync sees a difference.
  uint64_t lut_version = UINT64_MAX, version = UINT64_MAX;
  std::vector<uint8_t> staging;
  std::vector<uint32_t> order;
  // GL ignores texture name 0, so this also works when not every texture was made.
  ~HeatGpu() {
    detail::delete_buffer(colmeta, kHeatColmetaBytes);
    detail::delete_buffer(xmap, xcap);
    detail::delete_buffer(ymap, ycap);
    detail::delete_buffer(uniform, sizeof(HeatUniform));
    GLuint texs[] = {ring, lut[0], lut[1]};
    glDeleteTextures(3, texs);
  }
};

struct ImageUniform {
  float rect[4], tex[4], p0[4], p1[4];
  float stops[8][4];
};
static_assert(sizeof(ImageUniform) == 192);

// The GPU copy of a panel's dense field layer.
struct ImageGpu {
  GLuint field = 0, maps = 0, uniform = 0;
  // Zero matches no real size, because image_layer_sync asks for at least 1 by 1; the first sync
  // therefore always makes the field texture.
  uint32_t w = 0, h = 0;
  size_t maps_cap = 0;
  uint64_t field_version = UINT64_MAX, params_version = UINT64_MAX;
  // Separate flags, so that a first version counts as new whatever number it carries.
  bool field_seen = false, params_seen = false;
  ~ImageGpu() {
    detail::delete_buffer(maps, maps_cap);
    detail::delete_buffer(uniform, sizeof(ImageUniform));
    if (field) glDeleteTextures(1, &field);
  }
};

// The smallest power of two from 64 to 4096 that holds the rows: 0 gives 64, 100 gives 128, and
// 5000 is clamped to give 4096.
uint32_t ring_width(uint32_t rows) {
  uint32_t w = 64;
  while (w < std::clamp<uint32_t>(rows, 64, 4096)) w *= 2;
  return w;
}

// The storage is immutable, so another size needs another texture. The caller owns the result.
GLuint new_texture(GLenum format, uint32_t w, uint32_t h, const char* label) {
  GLuint t = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &t);
  glTextureStorage2D(t, 1, format, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  // New storage is undefined until written; the layers read texels nobody wrote yet
  // (rows or slots of 0, a short upload after a resize) as zero.
  const bool integer = format == GL_RGBA16UI;
  // Format and type follow the kind of texture, because GL refuses a non-integer format for an
  // integer texture. A null data pointer clears to zero.
  glClearTexImage(t, 0,
                  integer             ? GL_RGBA_INTEGER
                  : format == GL_R16F ? GL_RED
                                      : GL_RGBA,
                  integer             ? GL_UNSIGNED_SHORT
                  : format == GL_R16F ? GL_FLOAT
                                      : GL_UNSIGNED_BYTE,
                  nullptr);
  // Integer textures with the default mipmap filter are incomplete and read as zero.
  glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTextureParameteri(t, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(t, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glObjectLabel(GL_TEXTURE, t, -1, label);
  return t;
}

struct Globals {
  float atlas_size[2];
  uint32_t style_count;
  uint32_t ext_mask;
};
static_assert(sizeof(Globals) == 16);

// The glyph atlas's table of extra glyphs: 8 bytes a slot, 64 at least.
size_t ext_bytes(size_t slots) {
  // Creation and deletion of the table both take their size from here, so the two always agree.
  return std::max<size_t>(slots * 8, 64);
}

// The GPU copies of the glyph atlas tables and texture.
struct GlyphGpu {
  // No atlas generation is expected to equal this, so the first glyph_tables_sync builds every
  // object.
  uint64_t generation = UINT64_MAX;
  GLuint atlas = 0, globals = 0, ext = 0;
  GrowBuffer styles{0, 0, 0, "qx-render styles"};
  GrowBuffer glyphs{0, 0, 0, "qx-render glyphs"};
  GrowBuffer ascii{0, 0, 0, "qx-render ascii"};
  size_t ext_slots = 0;
  // Records below a cursor are already on the GPU. Within one generation only the tail past the
  // cursor is sent, so styles and glyphs may be appended but not edited in place.
  size_t style_cursor = 0, glyph_cursor = 0;
  std::pair<uint32_t, uint32_t> last_globals{UINT32_MAX, UINT32_MAX};
  // Ends by assigning a default value, which also puts the cursors and last_globals back; the next
  // sync then sends everything to the new objects.
  void release() {
    detail::delete_buffer(globals, sizeof(Globals));
    detail::delete_buffer(ext, ext_bytes(ext_slots));
    for (GrowBuffer* b : {&styles, &glyphs, &ascii}) detail::delete_buffer(b->buf, b->cap);
    if (atlas) glDeleteTextures(1, &atlas);
    *this = GlyphGpu{};
  }
};

}  // namespace

std::string_view render_error_text(RenderError e) {
  switch (e) {
    case RenderError::NoContext:
      return "The chart renderer needs OpenGL 4.5; update the graphics driver.";
    case RenderError::ShaderCompile:
      return "The chart renderer's shaders did not compile on this graphics driver.";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // about an enumerator without a text.
  return "";
}

bool gpu_device_lost() {
  return g_device_lost.load(std::memory_order_relaxed);
}
void on_gpu_device_lost() {
  g_device_lost.store(true, std::memory_order_relaxed);
}
// The status is cleared with the flag; otherwise an old reset would be given as the reason for a
// later loss of another kind.
void gpu_device_restarted() {
  g_reset_status.store(GL_NO_ERROR, std::memory_order_relaxed);
  g_device_lost.store(false, std::memory_order_relaxed);
}
void on_gpu_context_reset(uint32_t status) {
  g_reset_status.store(status, std::memory_order_relaxed);
  on_gpu_device_lost();
}
std::optional<std::string> gpu_reset_reason() {
  const uint32_t status = g_reset_status.load(std::memory_order_relaxed);
  // A loss set by on_gpu_device_lost alone leaves the status at GL_NO_ERROR and so has no reason
  // to report. A status other than guilty or innocent is named as unknown.
  if (status == GL_NO_ERROR || !gpu_device_lost()) return std::nullopt;
  const char* name = status == GL_GUILTY_CONTEXT_RESET     ? "GL_GUILTY_CONTEXT_RESET"
                     : status == GL_INNOCENT_CONTEXT_RESET ? "GL_INNOCENT_CONTEXT_RESET"
                                                           : "GL_UNKNOWN_CONTEXT_RESET";
  return std::string(name) + ": the graphics context was reset";
}
bool shape_limit_hit() {
  return g_shape_limit.load(std::memory_order_relaxed);
}

uint64_t gpu_buffer_bytes() {
  return detail::buffer_bytes_held();
}

// The GL objects and upload history of one panel. Apart from the two layers, nothing here frees
// itself: Impl::release must run before a Target is dropped or overwritten. A released entry stays
// in the vector with live false, so the indexes given out by new_panel_target keep their meaning.
struct Target {
  bool live = false;
  GLuint tex = 0, fbo = 0, uniform = 0, slots = 0;
  uint32_t w = 1, h = 1;
  // The size last asked for, before the clamp to the largest texture. Zero makes the first resize
  // go through.
  uint32_t want_w = 0, want_h = 0;
  GrowBuffer quads{0, 0, 0, "qx-render quads"};
  GrowBuffer lines{0, 0, 0, "qx-render lines"};
  GrowBuffer texts{0, 0, 0, "qx-render texts"};
  GrowBuffer text_bytes{0, 0, 0, "qx-render text bytes"};
  size_t slots_size = 0;
  // Copies of what the GPU text buffers hold. upload_text compares against them to skip data that
  // did not change, so they must be cleared whenever a text buffer is replaced.
  std::vector<scene::TextRun> run_mirror;
  std::vector<uint8_t> byte_mirror;
  // dirty asks for a redraw even if nothing needs uploading. rendered_once set to false asks for
  // more: prepare then sends the whole scene again.
  bool dirty = true, rendered_once = false;
  uint64_t last_version = 0;
  // Compared by address only and not read through, so it may outlive the scene.
  const PanelScene* last_scene = nullptr;
  uint32_t last_quads = 0, last_lines = 0, last_texts = 0;
  uint32_t text_count_in_uniform = 0;
  uint32_t last_text_bytes = 0;
  // The atlas generation at which this panel last asked for its glyphs, and below it the one at
  // which its slots were last laid out. They differ when the glyphs are in place but the compute
  // pass has yet to run.
  uint64_t glyph_gen_requests = 0;
  uint64_t glyph_gen_layout = UINT64_MAX;  // none yet
  // Set when this panel's own request changed the generation and the atlas wanted a reset. The
  // panel may then cause no further reset until its text is uploaded in full, so text too rich for
  // the atlas does not reset it frame after frame.
  bool glyph_overflow_mark = false;
  std::unique_ptr<HeatGpu> heat;
  std::unique_ptr<ImageGpu> image;
};

struct Renderer::Impl {
  bool srgb = false;
  float display_scale = 1;
  GLint max_dim = 1;
  GLuint quad_prog = 0, line_prog = 0, comp_prog = 0, text_prog = 0, layout_prog = 0, heat_prog = 0, image_prog = 0;
  GlyphAtlas atlas;
  GlyphGpu glyph_gpu;
  GLuint quad_vao = 0, line_vao = 0, empty_vao = 0;
  // new_panel_target appends here, which can move the elements, so a Target reference must not be
  // held across it.
  std::vector<Target> targets;
  detail::StagingBelt belt;
  std::vector<PanelDraw> draws;
  // Dirty ranges of the panel being prepared: quads, lines, then text runs. request_glyphs reads
  // the third list, so it must run before the next panel is prepared.
  std::vector<DirtyRange> scratch[3];
  std::vector<uint8_t> scratch_bytes;
  RenderStats stats;
  std::atomic<uint64_t> composite_paint_ns{0};
  // Raised before use, so the first frame is number 1 and a 0 in the fields below means the switch
  // is off.
  uint64_t frame = 0;
  uint64_t loss_at_frame = 0;
  uint64_t reset_at_frame = 0;
  uint64_t map_fail_at_frame = 0;

  ~Impl();
  void make_texture(Target& t, uint32_t w, uint32_t h);
  void release(Target& t);
  void resize(const PaintedPanel& p);
  std::optional<PanelDraw> prepare(uint32_t index, PanelScene& s);
  void upload_text(Target& t, const PanelScene& s, std::vector<DirtyRange>& ranges, uint32_t runs, UploadStats& st,
                   bool& text_changed);
  void draw(const PanelDraw& d);
  void request_glyphs(Target& t, const PanelScene& s, bool all_runs, uint32_t runs);
  void glyph_tables_sync(UploadStats& st);
  void bind_panel(const Target& t);
  bool heat_layer_sync(Target& t, scene::HeatLayer& layer);
  bool image_layer_sync(Target& t, const scene::ImageLayer& layer);
  // Runs parallel to draws: entry k is the scene of draw k. The pointers are borrowed from the
  // caller and used only within one render_frame.
  std::vector<const PanelScene*> draw_scenes;
};

// Also runs for an Impl that create gave up on. GL ignores deletion of program 0 and vertex array
// 0, so objects that were not made need no test.
Renderer::Impl::~Impl() {
  for (Target& t : targets) release(t);
  glDeleteProgram(quad_prog);
  glDeleteProgram(line_prog);
  glDeleteProgram(comp_prog);
  glDeleteProgram(text_prog);
  glDeleteProgram(layout_prog);
  glDeleteProgram(heat_prog);
  glDeleteProgram(image_prog);
  glyph_gpu.release();
  GLuint vaos[] = {quad_vao, line_vao, empty_vao};
  glDeleteVertexArrays(3, vaos);
}

void Renderer::Impl::release(Target& t) {
  if (!t.live) return;
  glDeleteFramebuffers(1, &t.fbo);
  glDeleteTextures(1, &t.tex);
  t.heat.reset();
  t.image.reset();
  detail::delete_buffer(t.uniform, sizeof(PanelUniform));
  detail::delete_buffer(t.slots, t.slots_size);
  for (GrowBuffer* b : {&t.quads, &t.lines, &t.texts, &t.text_bytes}) detail::delete_buffer(b->buf, b->cap);
  // Sets live to false and the names to 0, so a second release returns at once.
  t = Target{};
}

// Replaces the texture, its framebuffer and the uniform that holds its size. The uniform is
// written with the text count last sent, because upload_text writes the count only when it
// changes; a 0 here would stay until the number of runs changed. The new texture has no defined
// content, hence the dirty mark.
void Renderer::Impl::make_texture(Target& t, uint32_t w, uint32_t h) {
  if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
  if (t.tex) glDeleteTextures(1, &t.tex);
  detail::delete_buffer(t.uniform, sizeof(PanelUniform));
  glCreateTextures(GL_TEXTURE_2D, 1, &t.tex);
  glTextureStorage2D(t.tex, 1, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  glTextureParameteri(t.tex, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(t.tex, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glObjectLabel(GL_TEXTURE, t.tex, -1, "qx-render panel");
  glCreateFramebuffers(1, &t.fbo);
  glNamedFramebufferTexture(t.fbo, GL_COLOR_ATTACHMENT0, t.tex, 0);
  glObjectLabel(GL_FRAMEBUFFER, t.fbo, -1, "qx-render panel");
  PanelUniform u{{static_cast<float>(w), static_cast<float>(h)}, t.text_count_in_uniform, 0};
  t.uniform = detail::make_buffer(sizeof u, "qx-render panel uniform", GL_DYNAMIC_STORAGE_BIT);
  glNamedBufferSubData(t.uniform, 0, sizeof u, &u);
  t.w = w;
  t.h = h;
  t.dirty = true;
}

void Renderer::Impl::resize(const PaintedPanel& p) {
  if (p.target >= targets.size() || !targets[p.target].live) return;
  Target& t = targets[p.target];
  double s = p.scale;
  // Each edge is rounded before subtracting, so panels that share an edge meet without a gap. With
  // x0 = 1, x1 = 4 and scale 1.5 the edges are 2 and 6 and the width is 4, while rounding 3 * 1.5
  // = 4.5 would give 5. An inverted or empty panel ends up 1 pixel wide.
  uint32_t w = std::max<uint32_t>(sat_u32(nearest(p.x1 * s) - nearest(p.x0 * s)), 1);
  uint32_t h = std::max<uint32_t>(sat_u32(nearest(p.y1 * s) - nearest(p.y0 * s)), 1);
  if (w == t.want_w && h == t.want_h) return;
  t.want_w = w;
  t.want_h = h;
  uint32_t d = static_cast<uint32_t>(max_dim);
  // GL refuses textures above its limit, so a larger panel gets a texture of the largest size.
  uint32_t tw = std::clamp<uint32_t>(w, 1, d), th = std::clamp<uint32_t>(h, 1, d);
  if (tw != t.w || th != t.h) make_texture(t, tw, th);
}

// Sends the run records and text bytes of the given ranges, leaving out whatever the mirrors show
// to be on the GPU already. text_changed is set only when something was sent; that is how
// render_frame knows that the layout has to run again.
void Renderer::Impl::upload_text(Target& t, const PanelScene& s, std::vector<DirtyRange>& ranges, uint32_t runs,
                                 UploadStats& st, bool& text_changed) {
  // The lengths are taken before the resizes below. Entries added by a resize hold filler that was
  // not uploaded, so finding them equal to the scene proves nothing about the GPU buffer.
  const size_t run_mirror_len = t.run_mirror.size();
  const size_t byte_mirror_len = t.byte_mirror.size();
  const size_t bytes_len = round4(std::min<size_t>(s.text_bytes.size(), scene::kMaxPanelTextBytes));
  t.run_mirror.resize(runs, scene::TextRun{});
  t.byte_mirror.resize(bytes_len, 0);
  for (const DirtyRange& r : ranges) {
    if (r.hi > s.texts.size()) bounds_fail("text", r.hi, s.texts.size());
    const scene::TextRun* src = s.texts.data() + r.lo;
    const size_t n = r.hi - r.lo;
    // A run that grew past the old mirror is sent without comparing. 24 is the size of one run
    // record in the buffer.
    if (!(r.hi <= run_mirror_len && std::memcmp(src, t.run_mirror.data() + r.lo, n * 24) == 0)) {
      belt.write(st, t.texts.buf, size_t{r.lo} * 24, src, n * 24);
      std::memcpy(t.run_mirror.data() + r.lo, src, n * 24);
      stats.texts_uploaded += n;
      text_changed = true;
    }
    // One span from the first run's offset to the end of the last run's capacity, which covers the
    // range as long as the runs' slots lie in rising order. It is widened to whole 4-byte words:
    // offset 6 and end 13 give 4 to 16.
    size_t a = s.texts[r.lo].text_off & ~size_t{3};
    size_t b = round4(size_t{s.texts[r.hi - 1].text_off} + s.text_caps[r.hi - 1]);
    b = std::min(b, bytes_len);
    if (b <= a) continue;
    const uint8_t* span = s.text_bytes.data() + a;
    // Rounding can take the span up to 3 bytes past the scene's text. Such a span is copied and
    // padded with zeros, so the source is not read beyond its end.
    if (b > s.text_bytes.size()) {
      scratch_bytes.assign(s.text_bytes.begin() + static_cast<ptrdiff_t>(a), s.text_bytes.end());
      scratch_bytes.resize(b - a, 0);
      span = scratch_bytes.data();
    }
    if (b <= byte_mirror_len && std::memcmp(span, t.byte_mirror.data() + a, b - a) == 0) continue;
    belt.write(st, t.text_bytes.buf, a, span, b - a);
    std::memcpy(t.byte_mirror.data() + a, span, b - a);
    text_changed = true;
  }
  // The count must follow a removal too: when only the last runs go away, no range is dirty and
  // this is the sole write.
  if (runs != t.text_count_in_uniform) {
    belt.write(st, t.uniform, offsetof(PanelUniform, text_count), &runs, 4);
    t.text_count_in_uniform = runs;
    text_changed = true;
  }
}

// Asks the atlas for the glyphs a panel needs; glyph_tables_sync then sends what was added. If the
// panel is up to date with the generation, only the runs in scratch[2] are asked for, and the
// atlas may reset itself during that pass alone. Otherwise every run is asked for. Resets are
// forbidden again on the way out.
void Renderer::Impl::request_glyphs(Target& t, const PanelScene& s, bool all_runs, uint32_t runs) {
  auto ensure = [&](uint32_t r) {
    const scene::TextRun& run = s.texts[r];
    // Empty runs and runs whose top colour byte, the alpha, is 0 show nothing, so they take no
    // room in the atlas.
    if (run.text_len == 0 || (run.color >> 24) == 0) return;
    const char* bytes = reinterpret_cast<const char*>(s.text_bytes.data()) + run.text_off;
    atlas.ensure_text({bytes, std::min<size_t>(run.text_len, kMaxTextRun)}, run.size_px, run.font);
  };
  // Every run, with resets forbidden, until a pass leaves the generation as it found it.
  auto full_pass = [&] {
    uint64_t g;
    do {
      atlas.reset_allowed = false;
      g = atlas.generation;
      for (uint32_t r = 0; r < runs; ++r) ensure(r);
    } while (g != atlas.generation);
  };
  atlas.reset_wanted = false;
  const uint64_t start = atlas.generation;
  if (all_runs || t.glyph_gen_requests != atlas.generation) {
    full_pass();
  } else {
    atlas.reset_allowed = !t.glyph_overflow_mark;
    for (const DirtyRange& r : scratch[2]) {
      for (uint32_t i = r.lo; i < r.hi; ++i) ensure(i);
    }
    // A reset in the partial pass also dropped the glyphs of runs that were not dirty, so the
    // whole panel must ask again.
    if (atlas.generation != start) full_pass();
  }
  if (atlas.generation != start && atlas.reset_wanted) t.glyph_overflow_mark = true;
  atlas.reset_allowed = false;
  t.glyph_gen_requests = atlas.generation;
}

// Brings the GPU tables level with the atlas. A new generation throws all of them away; otherwise
// styles and glyphs send their new tail, ascii its dirty interval, and ext goes as a whole. It has
// to run after the glyph requests and before the layout and draw passes that bind these buffers.
void Renderer::Impl::glyph_tables_sync(UploadStats& st) {
  GlyphGpu& g = glyph_gpu;
  bool ascii_all = false, ext_dirty = atlas.ext_changed;
  if (g.generation != atlas.generation) {
    g.release();
    g.generation = atlas.generation;
    glCreateTextures(GL_TEXTURE_2D, 1, &g.atlas);
    glTextureStorage2D(g.atlas, 1, GL_R8, kAtlasSide, kAtlasSide);
    glObjectLabel(GL_TEXTURE, g.atlas, -1, "qx-render glyph atlas");
    g.globals = detail::make_buffer(sizeof(Globals), "qx-render globals", GL_DYNAMIC_STORAGE_BIT);
    g.styles.buf = detail::make_buffer(1024, g.styles.label, 0);
    g.styles.cap = 1024;
    g.glyphs.buf = detail::make_buffer(32768, g.glyphs.label, 0);
    g.glyphs.cap = 32768;
    g.ascii.buf = detail::make_buffer(8192, g.ascii.label, 0);
    g.ascii.cap = 8192;
    ascii_all = ext_dirty = true;
  }
  // A true result is taken to mean a new buffer without the old records, so the upload starts
  // again from the first one.
  if (detail::grow_buffer_reserve(g.styles, atlas.styles.size() * 16)) g.style_cursor = 0;
  if (detail::grow_buffer_reserve(g.glyphs, atlas.glyphs.size() * 32)) g.glyph_cursor = 0;
  if (detail::grow_buffer_reserve(g.ascii, atlas.ascii.size() * 4)) ascii_all = true;
  if (g.ext_slots != atlas.ext.size()) {
    detail::delete_buffer(g.ext, ext_bytes(g.ext_slots));
    g.ext_slots = atlas.ext.size();
    g.ext = detail::make_buffer(ext_bytes(g.ext_slots), "qx-render ext", 0);
    ext_dirty = true;
  }
  belt.write(st, g.styles.buf, g.style_cursor * 16, atlas.styles.data() + g.style_cursor,
             (atlas.styles.size() - g.style_cursor) * 16);
  g.style_cursor = atlas.styles.size();
  const size_t new_glyphs = atlas.glyphs.size() - g.glyph_cursor;
  belt.write(st, g.glyphs.buf, g.glyph_cursor * 32, atlas.glyphs.data() + g.glyph_cursor, new_glyphs * 32);
  stats.glyphs_added += static_cast<uint32_t>(new_glyphs);
  g.glyph_cursor = atlas.glyphs.size();
  // Widening the dirty interval to the full table lets the step below serve both the partial and
  // the complete upload.
  if (ascii_all) atlas.ascii_dirty = std::pair<uint32_t, uint32_t>{0, static_cast<uint32_t>(atlas.ascii.size())};
  if (atlas.ascii_dirty) {
    auto [lo, hi] = *atlas.ascii_dirty;
    belt.write(st, g.ascii.buf, size_t{lo} * 4, atlas.ascii.data() + lo, size_t{hi - lo} * 4);
    atlas.ascii_dirty.reset();
  }
  if (ext_dirty) {
    belt.write(st, g.ext, 0, atlas.ext.data(), atlas.ext.size() * 8);
    atlas.ext_changed = false;
  }
  if (atlas.pixel_dirty) {
    // The rectangle is half open: x1 and y1 lie just outside it, so x0 equal to x1 means nothing
    // to copy.
    auto [x0, y0, x1, y1] = *atlas.pixel_dirty;
    if (!gpu_device_lost() && x0 < x1 && y0 < y1 && atlas.pixels.size() >= size_t{kAtlasSide} * kAtlasSide) {
      const size_t w = x1 - x0, h = y1 - y0;
      auto sl = belt.alloc(w * h, 256);
      // Without staging memory the rectangle is dropped and the globals stay as they are.
      // render_frame checks for a lost device before it lays out or draws anything.
      if (!sl.ptr) {
        atlas.pixel_dirty.reset();
        return;
      }
      // Packs the rows without gaps, although the atlas itself has a stride of kAtlasSide. For a
      // rectangle 10 wide, row 2 starts at byte 20 of the staging slice.
      for (size_t j = 0; j < h; ++j) {
        std::memcpy(sl.ptr + j * w, atlas.pixels.data() + (y0 + j) * kAtlasSide + x0, w);
      }
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, sl.buf);
      // With the default alignment of 4, GL would expect each 10-byte row to take 12 bytes and
      // would shear the glyphs. The last argument of the upload is an offset into the bound
      // buffer, not an address.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glTextureSubImage2D(g.atlas, 0, static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(w),
                          static_cast<GLsizei>(h), GL_RED, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(sl.off));
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      // The buffer must be unbound: the heat and image layers upload from CPU memory, and with a
      // buffer bound GL would read their pointers as offsets.
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
      st.bytes += w * h;
      st.copies += 1;
      st.uploaded = true;
    }
    atlas.pixel_dirty.reset();
  }
  // The last value works as an index mask as long as the table has a power-of-two size: 64 slots
  // give 63, six one bits. The table must not be empty, or the subtraction wraps around.
  const std::pair<uint32_t, uint32_t> gl{static_cast<uint32_t>(atlas.styles.size()),
                                         static_cast<uint32_t>(atlas.ext.size() - 1)};
  if (gl != g.last_globals) {
    Globals v{{float(kAtlasSide), float(kAtlasSide)}, gl.first, gl.second};
    glNamedBufferSubData(g.globals, 0, sizeof v, &v);
    g.last_globals = gl;
  }
}

// Uploads the heat layer's new columns, axis maps, colour tables and settings, and returns true if
// the panel has to be redrawn. It empties the layer's pending columns and cells, so each column is
// sent once. It reads the target's size, so resize has to come first.
bool Renderer::Impl::heat_layer_sync(Target& t, scene::HeatLayer& L) {
  bool rebuilt = false;
  const uint32_t W = ring_width(L.ring_key.rows);
  // Each ring row stores one column, with four 16-bit cells to a texel. Clearing colmeta sets the
  // third word of each entry to 0, where an uploaded column has 1. The closure needs colmeta to
  // exist, so the first build calls it last.
  auto make_ring = [&](HeatGpu& h) {
    if (h.ring) glDeleteTextures(1, &h.ring);
    h.ring = new_texture(GL_RGBA16UI, W, 4096, "qx-render heat layer ring");
    h.width = W;
    h.key = L.ring_key;
    glClearNamedBufferData(h.colmeta, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
  };
  if (!t.heat) {
    t.heat = std::make_unique<HeatGpu>();
    HeatGpu& h = *t.heat;
    h.colmeta = detail::make_buffer(kHeatColmetaBytes, "qx-render heat colmeta", GL_DYNAMIC_STORAGE_BIT);
    h.xmap = detail::make_buffer(4096, "qx-render heat xmap", GL_DYNAMIC_STORAGE_BIT);
    h.ymap = detail::make_buffer(4096, "qx-render heat ymap", GL_DYNAMIC_STORAGE_BIT);
    h.xcap = h.ycap = 4096;
    h.uniform = detail::make_buffer(sizeof(HeatUniform), "qx-render heat uniform", GL_DYNAMIC_STORAGE_BIT);
    for (GLuint& l : h.lut) l = new_texture(GL_RGBA8, 256, 1, "qx-render heat layer LUT");
    make_ring(h);
    rebuilt = true;
  } else if (!(t.heat->key == L.ring_key)) {
    // Another ring identity: every column on the GPU is forgotten.
    make_ring(*t.heat);
    rebuilt = true;
  }
  HeatGpu& h = *t.heat;
  if (!L.pending.empty()) {
    // Ring row of a column, wrapped to 4,096 rows. A column 4,100 past col_base goes to row 4; one
    // before col_base wraps to row 4095.
    auto pos = [&](uint32_t k) { return static_cast<uint32_t>(uint64_t(L.pending[k].col - L.col_base) & 4095u); };
    h.order.resize(L.pending.size());
    for (uint32_t k = 0; k < h.order.size(); ++k) h.order[k] = k;
    // Stable: a column built twice before one upload (two frames built, one drawn) keeps
    // its newer version, which is written last.
    std::stable_sort(h.order.begin(), h.order.end(), [&](uint32_t a, uint32_t b) { return pos(a) < pos(b); });
    const size_t col_bytes = size_t{h.width} * 8;
    // Neighbouring rows are joined into one upload. Rows 5, 6, 6, 7 become the batches 5-6 and
    // 6-7: an equal row ends the batch, so the newer version of row 6 goes up second and wins. A
    // batch cannot run across the ring's end, as row 0 does not follow row 4095.
    for (size_t i = 0; i < h.order.size();) {
      size_t j = i + 1;
      while (j < h.order.size() && pos(h.order[j]) == pos(h.order[j - 1]) + 1) ++j;
      // Zero-filled, so a column with too few cells clears the rest of its row instead of leaving
      // cells of the column that was there before.
      h.staging.assign((j - i) * col_bytes, 0);
      for (size_t k = i; k < j; ++k) {
        const scene::HeatColumn& c = L.pending[h.order[k]];
        // An offset past the cells aborts; a column that merely runs off their end is cut short on
        // the next line.
        if (c.cell_off > L.cells.size()) bounds_fail("heat cell", c.cell_off, L.cells.size());
        const size_t n = std::min<size_t>(size_t{h.width} * 4, L.cells.size() - c.cell_off);
        std::memcpy(h.staging.data() + (k - i) * col_bytes, L.cells.data() + c.cell_off, n * 2);
        // The column number is stored before wrapping, so two columns 4,096 apart that share a row
        // still have different entries.
        const uint32_t meta[4] = {static_cast<uint32_t>(c.col - L.col_base), static_cast<uint32_t>(c.anchor), 1, 0};
        glNamedBufferSubData(h.colmeta, GLintptr{16} * pos(h.order[k]), 16, meta);
      }
      glTextureSubImage2D(h.ring, 0, 0, static_cast<GLint>(pos(h.order[i])), static_cast<GLsizei>(h.width),
                          static_cast<GLsizei>(j - i), GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, h.staging.data());
      stats.heat_columns += static_cast<uint32_t>(j - i);
      stats.heat_copies += 1;
      i = j;
    }
    // Both go together, because the cell offsets in pending point into cells.
    L.pending.clear();
    L.cells.clear();
  }
  // Capacity grows to the next power of two: 600 spans need 4,800 bytes and get 8,192. An empty
  // map still has a buffer of at least 16 bytes to bind. Contents are sent on every sync, but only
  // a replaced buffer forces a redraw here.
  auto map = [&](GLuint& buf, size_t& cap, const std::vector<scene::HeatSpan>& m, const char* label) {
    const size_t need = std::max<size_t>(m.size() * 8, 16);
    if (cap < need) {
      size_t n = 1;
      while (n < need) n *= 2;
      detail::delete_buffer(buf, cap);
      buf = detail::make_buffer(n, label, GL_DYNAMIC_STORAGE_BIT);
      cap = n;
      rebuilt = true;
    }
    if (!m.empty()) glNamedBufferSubData(buf, 0, static_cast<GLsizeiptr>(m.size() * 8), m.data());
  };
  map(h.xmap, h.xcap, L.xmap, "qx-render heat xmap");
  map(h.ymap, h.ycap, L.ymap, "qx-render heat ymap");
  // A table without exactly 256 entries is left out and its version is not recorded, so a later
  // sync tries again. Without a full ask table the bid colours serve both sides.
  if (L.lut_version != h.lut_version && L.lut_bid.size() == 256) {
    glTextureSubImage2D(h.lut[0], 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, L.lut_bid.data());
    const auto& ask = L.lut_ask.size() == 256 ? L.lut_ask : L.lut_bid;
    glTextureSubImage2D(h.lut[1], 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, ask.data());
    h.lut_version = L.lut_version;
  }
  HeatUniform u{};
  u.panel[0] = static_cast<float>(t.w);
  u.panel[1] = static_cast<float>(t.h);
  std::copy(L.plot.begin(), L.plot.end(), u.plot);
  // The lowest byte comes first: 0xFF000080 gives 128/255, 0, 0, 1.
  for (int k = 0; k < 4; ++k) u.bg[k] = static_cast<float>((L.bg >> (8 * k)) & 0xFF) / 255.0f;
  const float params[4] = {L.lo, L.hi, L.gamma, std::clamp(L.smoothing, 0.0f, 1.0f)};
  const float extra[4] = {L.dim, L.opacity, std::max(L.size_floor, 0.0f), std::clamp(L.fade, 0.0f, 1.0f)};
  std::copy(std::begin(params), std::end(params), u.params);
  std::copy(std::begin(extra), std::end(extra), u.extra);
  const uint32_t kinds[4] = {L.scale, L.value_last ? 1u : 0u, L.bichrome ? 1u : 0u, h.width};
  const uint32_t sizes[4] = {static_cast<uint32_t>(L.xmap.size()), static_cast<uint32_t>(L.ymap.size()), 0, 0};
  std::copy(std::begin(kinds), std::end(kinds), u.kinds);
  std::copy(std::begin(sizes), std::end(sizes), u.sizes);
  // The first value of deep is 1 with these settings and 0 without them; the other branch still
  // fills the rest with fixed values.
  if (L.deep) {
    const scene::HeatDeep& d = *L.deep;
    const float deep[4] = {1, d.brightness, d.thickness, d.glow}, deepa[4] = {d.vmin, d.vmax, d.row_px, d.ref_y};
    std::copy(std::begin(deep), std::end(deep), u.deep);
    std::copy(std::begin(deepa), std::end(deepa), u.deepa);
    u.deepi[0] = d.ref_row;
    u.deepi[1] = d.light ? 1 : 0;
  } else {
    const float deep[4] = {0, 1, 1, 1}, deepa[4] = {0, 1, 8, 0};
    std::copy(std::begin(deep), std::end(deep), u.deep);
    std::copy(std::begin(deepa), std::end(deepa), u.deepa);
  }
  glNamedBufferSubData(h.uniform, 0, sizeof u, &u);
  // The buffers above are written in any case, but the panel is redrawn only for a rebuilt object
  // or a new version. Whoever changes the layer must therefore change its version as well.
  const bool redraw = rebuilt || L.version != h.version;
  h.version = L.version;
  return redraw;
}

// The image layer's counterpart of heat_layer_sync. Field texels have a version of their own, so a
// change of settings does not send the field again. The return value says whether to redraw.
bool Renderer::Impl::image_layer_sync(Target& t, const scene::ImageLayer& L) {
  bool rebuilt = false;
  if (!t.image) {
    t.image = std::make_unique<ImageGpu>();
    t.image->maps = detail::make_buffer(4096, "qx-render image layer maps", GL_DYNAMIC_STORAGE_BIT);
    t.image->maps_cap = 4096;
    t.image->uniform =
        detail::make_buffer(sizeof(ImageUniform), "qx-render image layer uniform", GL_DYNAMIC_STORAGE_BIT);
    rebuilt = true;
  }
  ImageGpu& g = *t.image;
  const uint32_t w = std::max<uint32_t>(L.rows, 1), h = std::max<uint32_t>(L.slots, 1);
  // Rows run along the texture's width and slots along its height. The lower limit of 1 keeps an
  // empty field a valid texture.
  if (w != g.w || h != g.h) {
    if (g.field) glDeleteTextures(1, &g.field);
    g.field = new_texture(GL_R16F, w, h, "qx-render image layer field");
    // Replaces the nearest filter set by new_texture, so that samples between texels are blended.
    glTextureParameteri(g.field, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(g.field, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g.w = w;
    g.h = h;
    g.field_seen = false;
    rebuilt = true;
  }
  // UINT64_MAX stands for no field. The version is recorded before the size check, so texels that
  // are missing or too short are passed over until the version changes.
  if (L.field_version != UINT64_MAX && !(g.field_seen && g.field_version == L.field_version)) {
    g.field_version = L.field_version;
    g.field_seen = true;
    const size_t n = size_t{L.rows} * L.slots;
    if (n > 0 && L.texels && L.texels->size() >= n) {
      // Half floats take 2 bytes and rows are packed: 3 texels are 6 bytes, which the default
      // alignment of 4 would read as 8.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTextureSubImage2D(g.field, 0, 0, 0, static_cast<GLsizei>(L.rows), static_cast<GLsizei>(L.slots), GL_RED,
                          GL_HALF_FLOAT, L.texels->data());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      stats.image_uploads += 1;
    }
  }
  const size_t need = std::max<size_t>(L.maps.size() * 4, 16);
  if (g.maps_cap < need) {
    size_t n = 1;
    while (n < need) n *= 2;
    detail::delete_buffer(g.maps, g.maps_cap);
    g.maps = detail::make_buffer(n, "qx-render image layer maps", GL_DYNAMIC_STORAGE_BIT);
    g.maps_cap = n;
    rebuilt = true;
  }
  if (!L.maps.empty()) glNamedBufferSubData(g.maps, 0, static_cast<GLsizeiptr>(L.maps.size() * 4), L.maps.data());
  ImageUniform u{};
  std::copy(L.rect.begin(), L.rect.end(), u.rect);
  const float tex[4] = {float(L.rows), float(L.slots), std::round(L.rect[2]), std::round(L.rect[3])};
  const float p0[4] = {L.lo, L.hi, L.opacity, L.smooth}, p1[4] = {L.fade, L.light, L.log, L.gamma};
  std::copy(std::begin(tex), std::end(tex), u.tex);
  std::copy(std::begin(p0), std::end(p0), u.p0);
  std::copy(std::begin(p1), std::end(p1), u.p1);
  for (int k = 0; k < 8; ++k) std::copy(L.stops[k].begin(), L.stops[k].end(), u.stops[k]);
  glNamedBufferSubData(g.uniform, 0, sizeof u, &u);
  // A new field version alone does not ask for a redraw; params_version has to change with it for
  // the new field to show.
  const bool redraw = rebuilt || !g.params_seen || g.params_version != L.params_version;
  g.params_version = L.params_version;
  g.params_seen = true;
  return redraw;
}

// Brings one panel's GPU data level with its scene and returns what to draw, or nothing when the
// finished texture still holds. It takes the dirty lists, syncs the layers, settles the counts,
// uploads, and then requests glyphs. On a lost device or a dead target it returns before touching
// the scene, so the dirty lists stay filled.
std::optional<PanelDraw> Renderer::Impl::prepare(uint32_t index, PanelScene& s) {
  if (index >= targets.size() || !targets[index].live || gpu_device_lost()) return std::nullopt;
  Target& t = targets[index];
  // Take the scene's dirty lists, clamped to what one panel draws.
  scene::DirtyRanges* lists[3] = {&s.quad_dirty, &s.line_dirty, &s.text_dirty};
  const uint32_t limits[3] = {scene::kMaxDrawnQuads, scene::kMaxDrawnLines, scene::kMaxDrawnTextRuns};
  for (int k = 0; k < 3; ++k) {
    scratch[k].clear();
    for (DirtyRange r : lists[k]->ranges) {
      r.hi = std::min(r.hi, limits[k]);
      if (r.lo < r.hi) scratch[k].push_back(r);
    }
    // Taking the ranges empties them, so a second target fed by the same scene would not see these
    // changes.
    lists[k]->ranges.clear();
  }
  if (s.heat) {
    if (heat_layer_sync(t, *s.heat)) t.dirty = true;
  } else if (t.heat) {
    t.heat.reset();
    t.dirty = true;
  }
  if (s.image) {
    if (image_layer_sync(t, *s.image)) t.dirty = true;
  } else if (t.image) {
    t.image.reset();
    t.dirty = true;
  }
  uint32_t quads = static_cast<uint32_t>(std::min<size_t>(s.quads.size(), scene::kMaxDrawnQuads));
  uint32_t lines = static_cast<uint32_t>(std::min<size_t>(s.lines.size(), scene::kMaxDrawnLines));
  uint32_t runs = static_cast<uint32_t>(std::min<size_t>(s.texts.size(), scene::kMaxDrawnTextRuns));
  // Runs whose slot reaches past what one storage binding lays out are left out.
  while (runs > 0 && size_t{s.texts[runs - 1].text_off} + s.text_caps[runs - 1] > scene::kMaxPanelTextBytes) --runs;
  if (quads < s.quads.size() || lines < s.lines.size() || runs < s.texts.size()) g_shape_limit = true;
  // The ranges were clamped only to the fixed limit; the loop above may have left fewer runs than
  // that.
  for (DirtyRange& r : scratch[2]) r.hi = std::min(r.hi, runs);
  std::erase_if(scratch[2], [](const DirtyRange& r) { return r.lo >= r.hi; });

  // Another version, another scene object or fewer records than last time means a complete upload.
  // Changes that leave the version alone, appended records included, must therefore be in the
  // dirty lists, or the GPU keeps the old data.
  const bool full = !(t.rendered_once && s.version == t.last_version && &s == t.last_scene && quads >= t.last_quads &&
                      lines >= t.last_lines && runs >= t.last_texts);
  if (full || quads != t.last_quads || lines != t.last_lines || runs != t.last_texts) t.dirty = true;
  if (scratch[0].empty() && scratch[1].empty() && scratch[2].empty() && !t.dirty) return std::nullopt;

  UploadStats st;
  const size_t text_len = round4(std::min<size_t>(s.text_bytes.size(), scene::kMaxPanelTextBytes));
  const bool quads_new = detail::grow_buffer_reserve(t.quads, size_t{quads} * 32);
  const bool lines_new = detail::grow_buffer_reserve(t.lines, size_t{lines} * 32);
  bool text_new = detail::grow_buffer_reserve(t.text_bytes, text_len);
  // The slots hold four 32-bit words for each byte of text, so they are sized from the text
  // buffer's capacity and replaced with it: 4,096 bytes of text need 65,536 bytes of slots. They
  // are cleared because new buffer storage has no defined content.
  if (text_new) {
    detail::delete_buffer(t.slots, t.slots_size);
    t.slots_size = std::max<size_t>(t.text_bytes.cap * 16, 64);
    t.slots = detail::make_buffer(t.slots_size, "qx-render text slots", 0);
    glClearNamedBufferData(t.slots, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
  }
  text_new |= detail::grow_buffer_reserve(t.texts, size_t{runs} * 24);
  auto whole = [](std::vector<DirtyRange>& r, uint32_t n) {
    r.clear();
    if (n > 0) r.push_back({0, n});
  };
  // A replaced buffer starts empty, so single dirty ranges would leave holes in it; one range over
  // all the records takes their place.
  if (full || quads_new) whole(scratch[0], quads);
  if (full || lines_new) whole(scratch[1], lines);
  if (full || text_new) {
    whole(scratch[2], runs);
    // With the mirrors kept, upload_text would find the text unchanged and skip the very upload
    // the new buffer needs.
    t.run_mirror.clear();
    t.byte_mirror.clear();
    t.glyph_overflow_mark = false;
  }
  for (auto& r : scratch) merge_ranges(r);
  for (const DirtyRange& r : scratch[0]) {
    if (r.hi > s.quads.size()) bounds_fail("quad", r.hi, s.quads.size());
    belt.write(st, t.quads.buf, size_t{r.lo} * 32, s.quads.data() + r.lo, size_t{r.hi - r.lo} * 32);
    stats.quads_uploaded += r.hi - r.lo;
  }
  for (const DirtyRange& r : scratch[1]) {
    if (r.hi > s.lines.size()) bounds_fail("line", r.hi, s.lines.size());
    belt.write(st, t.lines.buf, size_t{r.lo} * 32, s.lines.data() + r.lo, size_t{r.hi - r.lo} * 32);
    stats.lines_uploaded += r.hi - r.lo;
  }
  bool text_changed = false;
  upload_text(t, s, scratch[2], runs, st, text_changed);

  t.last_quads = quads;
  t.last_lines = lines;
  t.last_texts = runs;
  t.last_text_bytes = static_cast<uint32_t>(text_len);
  t.last_version = s.version;
  t.last_scene = &s;
  t.rendered_once = true;
  // Reached when dirty text turned out equal to the mirrors: nothing was sent, so the texture is
  // still right.
  if (!st.uploaded && !t.dirty) {
    stats.bytes += st.bytes;
    stats.copies += st.copies;
    return std::nullopt;
  }
  t.dirty = false;
  // Requests come first, because the sync sends the glyphs they add.
  request_glyphs(t, s, false, runs);
  glyph_tables_sync(st);
  stats.bytes += st.bytes;
  stats.copies += st.copies;
  PanelDraw d;
  d.uploaded = st.uploaded;
  d.target = index;
  d.quads = quads;
  d.lines = lines;
  // The scene's band marks are cut to the counts actually drawn. over_first is kept at or after
  // under_quads, so that no quad is drawn in both the underlay and the band, and the same holds
  // for the lines.
  d.under_lines = std::min(lines, s.under_lines);
  d.under_quads = s.under_lines == 0 ? 0 : std::min(quads, s.under_quads);
  d.over_end = std::min(quads, s.over_quads_end);
  d.over_first = std::min(std::max(s.over_quads_first, d.under_quads), d.over_end);
  d.over_lines = std::min(std::max(s.over_lines_first, d.under_lines), lines);
  if (d.over_first >= d.over_end) {  // no band
    // Puts both ends of the band at the last quad, so the split calls in draw shrink to one call
    // for the quads and one for the lines.
    d.over_first = d.over_end = quads;
    d.over_lines = lines;
  }
  d.texts = runs;
  d.text_bytes = static_cast<uint32_t>(text_len);
  d.text_changed = text_changed;
  d.heat = t.heat != nullptr;
  d.image = t.image != nullptr;
  return d;
}

// Serves both the layout pass and the draw pass. The numbers have to match the shaders' bindings:
// storage slots 0 to 3 are the shared glyph tables and 4 to 6 belong to the panel, which leaves 7
// and up to the layers.
void Renderer::Impl::bind_panel(const Target& t) {
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, glyph_gpu.globals);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, glyph_gpu.styles.buf);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, glyph_gpu.glyphs.buf);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, glyph_gpu.ascii.buf);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, glyph_gpu.ext);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, t.uniform);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, t.text_bytes.buf);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, t.texts.buf);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, t.slots);
}

void Renderer::Impl::draw(const PanelDraw& d) {
  Target& t = targets[d.target];
  stats.passes += 1;
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glViewport(0, 0, static_cast<GLsizei>(t.w), static_cast<GLsizei>(t.h));
  // An enabled scissor box would also limit the clear and leave old pixels outside it.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Colour is weighted by alpha but alpha itself is not, so the cleared texture collects
  // premultiplied colour. White at alpha 0.5 over the clear colour gives 0.5 in all four channels;
  // one common factor would make the alpha 0.25. composite blends with GL_ONE to match.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  bind_panel(t);
  // The vertex arrays are shared by all panels and a buffer may have been replaced by growth, so
  // the buffers are attached anew for each draw.
  glVertexArrayVertexBuffer(quad_vao, 0, t.quads.buf, 0, 32);
  glVertexArrayVertexBuffer(line_vao, 0, t.lines.buf, 0, 32);
  auto quads = [&](uint32_t a, uint32_t b) {
    if (a >= b) return;
    glUseProgram(quad_prog);
    glBindVertexArray(quad_vao);
    // One instance per record and six vertices per instance. The base instance moves the
    // per-instance attributes: a = 12 and b = 15 draw records 12, 13 and 14.
    glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(b - a), a);
  };
  auto lines = [&](uint32_t a, uint32_t b) {
    if (a >= b) return;
    glUseProgram(line_prog);
    glBindVertexArray(line_vao);
    glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(b - a), a);
  };
  // Underlay, then the raster layer, then the rest of the primitives.
  quads(0, d.under_quads);
  lines(0, d.under_lines);
  if (d.heat && t.heat) {
    const HeatGpu& h = *t.heat;
    // With blending off the heat layer replaces the pixels it covers, alpha included. The image
    // layer below blends again.
    glDisable(GL_BLEND);
    glUseProgram(heat_prog);
    glBindVertexArray(empty_vao);
    glBindBufferBase(GL_UNIFORM_BUFFER, 2, h.uniform);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, h.xmap);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, h.ymap);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, h.colmeta);
    glBindTextureUnit(2, h.ring);
    glBindTextureUnit(3, h.lut[0]);
    glBindTextureUnit(4, h.lut[1]);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glEnable(GL_BLEND);
  }
  if (d.image && t.image) {
    const ImageGpu& g = *t.image;
    glUseProgram(image_prog);
    glBindVertexArray(empty_vao);
    glBindBufferBase(GL_UNIFORM_BUFFER, 3, g.uniform);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, g.maps);
    glBindTextureUnit(5, g.field);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  // Quads on both sides of the band come first, then the lines up to over_lines, then the band,
  // then the other lines. With under_quads 4, a band of 12 to 15 and 20 quads, this draws 4-12,
  // 15-20 and later 12-15, so the band covers the lines before it.
  quads(d.under_quads, d.over_first);
  quads(d.over_end, d.quads);
  lines(d.under_lines, d.over_lines);
  quads(d.over_first, d.over_end);
  lines(d.over_lines, d.lines);
  if (d.texts > 0 && d.text_bytes > 0) {
    glUseProgram(text_prog);
    glBindVertexArray(empty_vao);
    glBindTextureUnit(1, glyph_gpu.atlas);
    // Six vertices for each byte of text, computed in 64 bits and capped because GLsizei is
    // signed: 4,096 bytes make 24,576 vertices.
    const uint64_t verts = uint64_t{d.text_bytes} * 6;
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(std::min<uint64_t>(verts, INT32_MAX)));
  }
}

Renderer::Renderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Renderer::~Renderer() = default;

// Checks the version, builds the programs and the vertex arrays, and fills the glyph tables once.
// Needs a current context. When it gives up, the Impl's destructor frees whatever was made.
std::expected<std::unique_ptr<Renderer>, RenderError> Renderer::create(bool srgb_target, float display_scale) {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major * 10 + minor < 45) return std::unexpected(RenderError::NoContext);
  auto impl = std::make_unique<Impl>();
  impl->srgb = srgb_target;
  // Zero, negative and NaN scales become 1.
  impl->display_scale = display_scale > 0 ? display_scale : 1;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &impl->max_dim);
  if (impl->max_dim <= 0) impl->max_dim = 1;
  std::string log;
  impl->quad_prog = link("qx-render quads", shaders::vs_quad_vert, shaders::fs_quad_frag, srgb_target, log);
  impl->line_prog = link("qx-render lines", shaders::vs_line_vert, shaders::fs_line_frag, srgb_target, log);
  impl->comp_prog = link("qx-render composite", shaders::vs_comp_vert, shaders::fs_comp_frag, false, log);
  impl->text_prog = link("qx-render text", shaders::vs_text_vert, shaders::fs_text_frag, srgb_target, log);
  impl->layout_prog = link("qx-render text layout", shaders::cs_layout_comp, {}, false, log);
  impl->image_prog =
      link("qx-render image layer pipeline", shaders::vs_layer_vert, shaders::fs_image_frag, srgb_target, log);
  impl->heat_prog =
      link("qx-render heat layer pipeline", shaders::vs_layer_vert, shaders::fs_layer_frag, srgb_target, log);
  // Tested only after all programs were tried, so the log lists the errors of each one that
  // failed.
  if (!impl->quad_prog || !impl->line_prog || !impl->comp_prog || !impl->text_prog || !impl->layout_prog ||
      !impl->heat_prog || !impl->image_prog) {
    std::fprintf(stderr, "qx-render: %s\n", log.c_str());
    return std::unexpected(RenderError::ShaderCompile);
  }
  GLuint vaos[3];
  glCreateVertexArrays(3, vaos);
  impl->quad_vao = vaos[0];
  impl->line_vao = vaos[1];
  impl->empty_vao = vaos[2];
  struct Attr {
    GLuint vao, loc;
    GLint n;
    GLenum type;
    GLboolean norm;
    GLuint off;
  };
  // Byte offsets within the 32-byte quad and line records that prepare copies unchanged, so a
  // change to those records must be repeated here. The GL_UNSIGNED_BYTE attributes are normalised:
  // 255 arrives as 1.0.
  const Attr attrs[] = {
      {vaos[0], 0, 4, GL_FLOAT, GL_FALSE, 0},         {vaos[0], 1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16},
      {vaos[0], 2, 1, GL_FLOAT, GL_FALSE, 20},        {vaos[0], 3, 1, GL_FLOAT, GL_FALSE, 24},
      {vaos[0], 4, 4, GL_UNSIGNED_BYTE, GL_TRUE, 28}, {vaos[1], 0, 2, GL_FLOAT, GL_FALSE, 0},
      {vaos[1], 1, 2, GL_FLOAT, GL_FALSE, 8},         {vaos[1], 2, 1, GL_FLOAT, GL_FALSE, 16},
      {vaos[1], 3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20},
  };
  for (const Attr& a : attrs) {
    glEnableVertexArrayAttrib(a.vao, a.loc);
    glVertexArrayAttribFormat(a.vao, a.loc, a.n, a.type, a.norm, a.off);
    glVertexArrayAttribBinding(a.vao, a.loc, 0);
  }
  // Divisor 1 moves on by one record per instance, so the six vertices of a primitive read the
  // same record.
  glVertexArrayBindingDivisor(vaos[0], 0, 1);
  glVertexArrayBindingDivisor(vaos[1], 0, 1);
  // A test switch: simulate losing the device at this frame number.
  if (const char* v = std::getenv("QX_TEST_GPU_LOSS_AT_FRAME")) impl->loss_at_frame = std::strtoull(v, nullptr, 10);
  // Another: the context reports a reset at this frame number.
  if (const char* v = std::getenv("QX_TEST_GPU_RESET_AT_FRAME")) impl->reset_at_frame = std::strtoull(v, nullptr, 10);
  // Another: from this frame on no staging chunk can be mapped.
  if (const char* v = std::getenv("QX_TEST_STAGING_MAP_FAIL_AT_FRAME"))
    impl->map_fail_at_frame = std::strtoull(v, nullptr, 10);
  impl->targets.reserve(16);
  impl->draws.reserve(16);
  for (auto& r : impl->scratch) r.reserve(256);
  UploadStats boot;
  // Makes the atlas texture and tables exist before any panel binds them.
  impl->glyph_tables_sync(boot);
  if (impl->belt.used()) impl->belt.finish();
  impl->scratch_bytes.reserve(256);
  return std::unique_ptr<Renderer>(new Renderer(std::move(impl)));
}

// Makes a target with small starting buffers and returns its index. The 1 by 1 texture gives the
// panel a name and a framebuffer until the first resize. The slots start at 16 bytes per byte of
// text, 4,096 * 16 = 65,536, the ratio that prepare keeps.
uint32_t Renderer::new_panel_target() {
  Target t;
  t.live = true;
  t.glyph_gen_requests = impl_->atlas.generation;
  impl_->make_texture(t, 1, 1);
  t.quads.cap = 8192;
  t.quads.buf = detail::make_buffer(8192, t.quads.label, 0);
  t.lines.cap = 2048;
  t.lines.buf = detail::make_buffer(2048, t.lines.label, 0);
  t.texts.cap = 6144;
  t.texts.buf = detail::make_buffer(6144, t.texts.label, 0);
  t.text_bytes.cap = 4096;
  t.text_bytes.buf = detail::make_buffer(4096, t.text_bytes.label, 0);
  t.slots_size = 65536;
  t.slots = detail::make_buffer(65536, "qx-render text slots", 0);
  impl_->targets.push_back(std::move(t));
  return static_cast<uint32_t>(impl_->targets.size() - 1);
}

void Renderer::release_panel_target(uint32_t target) {
  if (target < impl_->targets.size()) impl_->release(impl_->targets[target]);
}

// Forces both a complete upload and a redraw the next time the panel is painted.
void Renderer::invalidate_target(uint32_t target) {
  if (target >= impl_->targets.size()) return;
  impl_->targets[target].rendered_once = false;
  impl_->targets[target].dirty = true;
}

// Runs one frame in fixed stages: loss check, resize, prepare, glyph catch-up, text layout,
// drawing. All panels are prepared before any is drawn, because a later one can still change the
// atlas that earlier ones use.
void Renderer::render_frame(std::span<const PaintedPanel> panels) {
  Impl& m = *impl_;
  g_shape_limit = false;
  m.frame += 1;
  if (m.loss_at_frame != 0 && m.frame == m.loss_at_frame) on_gpu_device_lost();
  if (m.map_fail_at_frame != 0 && m.frame == m.map_fail_at_frame) m.belt.fail_maps_for_tests(true);
  if (!gpu_device_lost()) {
    const GLenum status = m.reset_at_frame != 0 && m.frame == m.reset_at_frame ? GLenum(GL_GUILTY_CONTEXT_RESET)
                                                                               : glGetGraphicsResetStatus();
    if (status != GL_NO_ERROR) on_gpu_context_reset(status);
  }
  if (gpu_device_lost()) return;
  auto t0 = std::chrono::steady_clock::now();
  // Sizes come first: a resize marks the panel dirty, and the heat layer copies the target's size
  // during prepare.
  for (const PaintedPanel& p : panels) m.resize(p);
  m.draw_scenes.clear();
  for (const PaintedPanel& p : panels) {
    if (auto d = m.prepare(p.target, *p.scene)) {
      m.draws.push_back(*d);
      m.draw_scenes.push_back(p.scene);
    }
  }
  // A later panel may have reset the atlas: earlier panels ask for their glyphs again.
  bool caught_up = false;
  for (size_t k = 0; k < m.draws.size(); ++k) {
    Target& t = m.targets[m.draws[k].target];
    if (!t.live || t.glyph_gen_requests == m.atlas.generation) continue;
    m.request_glyphs(t, *m.draw_scenes[k], true, m.draws[k].texts);
    caught_up = true;
  }
  if (caught_up) {
    UploadStats st;
    m.glyph_tables_sync(st);
    m.stats.bytes += st.bytes;
    m.stats.copies += st.copies;
  }
  // A staging chunk that could not be mapped lost the device during this frame: from
  // here on nothing is laid out or drawn into the panels.
  if (gpu_device_lost()) m.draws.clear();
  // One compute pass lays out the text of every panel whose text or atlas changed.
  bool layout_begun = false;
  for (const PanelDraw& d : m.draws) {
    Target& t = m.targets[d.target];
    if (!t.live || d.texts == 0 || d.text_bytes == 0) continue;
    // Layout is skipped when neither the text nor the atlas generation changed, as the slots from
    // an earlier frame still apply.
    if (!d.text_changed && t.glyph_gen_layout == m.atlas.generation) continue;
    if (!layout_begun) {
      layout_begun = true;
      glUseProgram(m.layout_prog);
    }
    t.glyph_gen_layout = m.atlas.generation;
    m.bind_panel(t);
    // 64 runs to a work group, rounded up: 65 runs need 2 groups. 65535 is the group count that
    // every OpenGL 4.5 driver must accept.
    glDispatchCompute(std::min<uint32_t>((d.texts + 63) / 64, 65535), 1, 1);
    m.stats.dispatches += 1;
  }
  // Without the barrier the text draw could read slots that the compute pass has not finished
  // writing.
  if (layout_begun) glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
  if (!m.draws.empty()) {
    // The caller's framebuffer, viewport and clip convention come back afterwards.
    GLint clip_origin = GL_LOWER_LEFT, clip_depth = GL_NEGATIVE_ONE_TO_ONE, fbo = 0, vp[4] = {};
    glGetIntegerv(GL_CLIP_ORIGIN, &clip_origin);
    glGetIntegerv(GL_CLIP_DEPTH_MODE, &clip_depth);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_VIEWPORT, vp);
    // Panel textures are y-down with row 0 at the top: gl_FragCoord then matches panel pixels.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    if (m.srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    for (const PanelDraw& d : m.draws) {
      if (m.targets[d.target].live) m.draw(d);
    }
    if (m.srgb) glDisable(GL_FRAMEBUFFER_SRGB);
    glClipControl(static_cast<GLenum>(clip_origin), static_cast<GLenum>(clip_depth));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(fbo));
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glBindVertexArray(0);
    glUseProgram(0);
  }
  // Also needed when draws is empty, since prepare may have used staging memory without asking for
  // a draw.
  if (m.belt.used()) m.belt.finish();
  m.draws.clear();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  // Adds up over frames until reset_stats and stops at UINT32_MAX instead of wrapping.
  m.stats.prepare_ns = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m.stats.prepare_ns} + ns, UINT32_MAX));
  m.stats.staging_chunks = m.belt.chunk_count();
}

// Draws the finished panel textures at their places in the framebuffer bound by the caller. Unlike
// render_frame it does not put back the program, vertex array, blend state or viewport. Items with
// a dead target, a non-finite number or less than one pixel after rounding are skipped.
void Renderer::composite(int fb_height, std::span<const CompositeItem> items) {
  Impl& m = *impl_;
  const auto started = std::chrono::steady_clock::now();
  const double D = m.max_dim;
  bool first = true;
  for (const CompositeItem& it : items) {
    if (it.target >= m.targets.size() || !m.targets[it.target].live) continue;
    if (!std::isfinite(it.x) || !std::isfinite(it.y) || !std::isfinite(it.w) || !std::isfinite(it.h)) continue;
    double left = nearest(it.x), top = nearest(it.y);
    // Rounds both edges and subtracts, the same rule as in resize, so the drawn size agrees with
    // the texture's pixels.
    double width = std::min(nearest(double{it.x} + it.w) - left, D);
    double height = std::min(nearest(double{it.y} + it.h) - top, D);
    if (width < 1 || height < 1) continue;
    // State is set up at the first visible item, so a call that draws nothing leaves GL as it was.
    if (first) {
      first = false;
      glUseProgram(m.comp_prog);
      glBindVertexArray(m.empty_vao);
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      // The panel textures hold premultiplied colour, so the source is not multiplied by alpha a
      // second time.
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      if (m.srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    }
    // Keeps the whole viewport between -2D and 2D - 1, which for D = 16384 is -32768 to 32767, so
    // far-off positions still fit GL's integers.
    double vx = std::clamp(left, -2 * D, 2 * D - 1 - width);
    double vy = std::clamp(top, -2 * D, 2 * D - 1 - height);
    // Items count from the top while GL counts from the bottom: in a framebuffer 600 high, top 50
    // and height 200 give y = 350.
    glViewport(static_cast<GLint>(vx), static_cast<GLint>(fb_height - vy - height), static_cast<GLsizei>(width),
               static_cast<GLsizei>(height));
    glBindTextureUnit(0, m.targets[it.target].tex);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    m.stats.composites += 1;
  }
  if (!first && m.srgb) glDisable(GL_FRAMEBUFFER_SRGB);
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  m.composite_paint_ns.fetch_add(elapsed > 0 ? uint64_t(elapsed) : 0, std::memory_order_relaxed);
}

uint64_t Renderer::composite_paint_ns() const {
  return impl_->composite_paint_ns.load(std::memory_order_relaxed);
}

uint32_t Renderer::panel_texture(uint32_t target) const {
  // A released target also gives 0, as its name was reset.
  return target < impl_->targets.size() ? impl_->targets[target].tex : 0;
}

std::pair<uint32_t, uint32_t> Renderer::panel_size(uint32_t target) const {
  if (target >= impl_->targets.size() || !impl_->targets[target].live) return {0, 0};
  return {impl_->targets[target].w, impl_->targets[target].h};
}

GlyphAtlas& Renderer::glyph_atlas() {
  return impl_->atlas;
}

// Reads back four words per byte of text, as many as the last prepare laid out. The read waits for
// the GPU, so it does not belong in a normal frame.
std::vector<uint32_t> Renderer::read_text_slots(uint32_t target) const {
  if (target >= impl_->targets.size() || !impl_->targets[target].live) return {};
  const Target& t = impl_->targets[target];
  std::vector<uint32_t> out(size_t{t.last_text_bytes} * 4);
  glGetNamedBufferSubData(t.slots, 0, static_cast<GLsizeiptr>(out.size() * 4), out.data());
  return out;
}

// The reference shows live counters, which go on adding up across frames until reset_stats.
const RenderStats& Renderer::stats() const {
  return impl_->stats;
}
void Renderer::reset_stats() {
  impl_->stats = RenderStats{};
}

}  // namespace qx::render
