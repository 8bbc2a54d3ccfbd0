// A window with two chart panels drawn by the panel renderer and composited
// into Dear ImGui windows.
//   qx_chart_demo [--frames N] [--screenshot out.png]
// With --screenshot it renders N frames (default 5), writes the window as PNG
// plus raw RGBA dumps of the window and of the first panel's texture (with its
// rectangle) beside it, and exits; a GL error makes it exit with status 3.
#include <epoxy/gl.h>
// epoxy first: GLFW must not pull in its own GL header.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "render/fonts.hpp"
#include "render/glyphs.hpp"
#include "render/renderer.hpp"
#include "scene/format.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace {

using namespace qx;

// Draws two generated panels, candles and a depth ladder, through the panel renderer and shows
// their textures inside ImGui windows. Each pass of the main loop rebuilds a scene if its panel
// changed size, queues a composite callback in the window's draw list, paints the panel textures
// and then lets the ImGui backend run the callbacks among its own draws. The textures must
// therefore be painted before the draw data is rendered. GL errors are counted along the way, and
// the count decides the exit status.
int g_gl_errors = 0;

void GLAPIENTRY on_debug(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* msg, const void*) {
  if (type != GL_DEBUG_TYPE_ERROR) return;
  ++g_gl_errors;
  std::fprintf(stderr, "GL error: %s\n", msg);
}

// A candle chart of generated prices: background and grid under, candles, labels.
void build_candles(scene::PanelScene& s, float w, float h, const scene::ChartStyle& st) {
  // An unchanged size keeps the scene as it is. The style is not compared, so a scene keeps the
  // colours it was built with.
  if (s.size[0] == w && s.size[1] == h && !s.quads.empty()) return;
  scene::scene_clear(s, w, h);
  const int bars = 48, grid = 6;
  scene::scene_alloc_quads(s, 1 + 2 * bars + 1);
  scene::scene_alloc_lines(s, grid + bars);
  uint32_t labels = scene::scene_alloc_text_slots(s, grid + 2, 40);
  s.under_quads = 1;
  s.under_lines = grid;
  scene::scene_set_quad(s, 0, {{0, 0, w, h}, st.bg, 0, 0, 0});
  const float plot_w = w - 70, top = 28, plot_h = h - 40;
  for (int g = 0; g < grid; ++g) {
    // The half pixel centres a line of width 1 on a pixel row. With h = 240 the plot is 200 high
    // and the lines fall at 28.5, 68.5 and so on to 228.5.
    float y = std::floor(top + plot_h * g / (grid - 1)) + 0.5f;
    scene::scene_set_line(s, g, {{0, y}, {plot_w, y}, 1, (st.grid & 0x00FFFFFFu) | 0xB0000000u, {}});
    char buf[32];
    size_t n = scene::scene_write_digits(uint64_t(6500000 - g * 2500), 2, buf, sizeof buf);
    scene::scene_set_text(s, labels + 1 + g, w - 6, y, st.text_dim, 12, 2, true, {buf, n});
  }
  // One more value than bars: bar i opens at closes[i] and closes at closes[i + 1], so
  // neighbouring candles join without a gap.
  float closes[bars + 1] = {0.55f};
  float lo_p = closes[0], hi_p = closes[0];
  for (int i = 0; i < bars; ++i) {
    closes[i + 1] = closes[i] + 0.08f * std::sin(i * 0.7f) + 0.03f * std::cos(i * 1.9f);
    // The 0.03 matches the wick length added below. It also keeps hi_p at least 0.06 above lo_p,
    // so y_of never divides by zero.
    lo_p = std::min(lo_p, closes[i + 1] - 0.03f);
    hi_p = std::max(hi_p, closes[i + 1] + 0.03f);
  }
  // Prices fill the plot between its top and bottom grid lines.
  auto y_of = [&](float p) { return top + plot_h * (hi_p - p) / (hi_p - lo_p); };
  const float bw = plot_w / bars;
  for (int i = 0; i < bars; ++i) {
    float open = closes[i], close = closes[i + 1];
    float hi = std::max(open, close) + 0.03f, lo = std::min(open, close) - 0.03f;
    bool up = close >= open;
    float x = i * bw;
    scene::scene_set_line(s, grid + i, {{x + bw / 2, y_of(hi)}, {x + bw / 2, y_of(lo)}, 1, up ? st.up : st.down, {}});
    float y0 = y_of(std::max(open, close)), y1 = y_of(std::min(open, close));
    // A body is at least 1 high, so a bar that closes where it opened stays visible. With w = 790
    // a bar is 15 wide and its body 11.
    scene::scene_set_quad(s, 1 + i, {{x + 2, y0, bw - 4, std::max(y1 - y0, 1.0f)}, up ? st.up : st.down, 1.5f, 0, 0});
  }
  const float price = closes[bars], last_y = y_of(price);
  scene::scene_set_quad(s, 1 + bars, {{plot_w + 2, last_y - 9, 66, 18}, st.accent, 4, 1, st.text});
  char buf[32];
  // Maps the last close onto the range of the grid labels, 6487500 at lo_p to 6500000 at hi_p, so
  // the tag agrees with the axis beside it.
  size_t n = scene::scene_write_digits(uint64_t(6487500 + (price - lo_p) / (hi_p - lo_p) * 12500), 2, buf, sizeof buf);
  scene::scene_set_text(s, labels + grid + 1, plot_w + 35, last_y, 0xFFFFFFFFu, 12, 1, true, {buf, n});
  scene::scene_set_text(s, labels, 8, 14, st.text, 14, 0, false, "BTC-USDT \xC2\xB7 1m \xE2\x80\x94 Ostrevo");
}

// A depth ladder: bid and ask bars with sizes in the current number detail.
void build_depth(scene::PanelScene& s, float w, float h, const scene::ChartStyle& st) {
  if (s.size[0] == w && s.size[1] == h && !s.quads.empty()) return;
  scene::scene_clear(s, w, h);
  const int rows = 16;
  scene::scene_alloc_quads(s, 1 + rows);
  uint32_t t = scene::scene_alloc_text_slots(s, 2 * rows, 16);
  scene::scene_set_quad(s, 0, {{0, 0, w, h}, st.panel, 0, 0, 0});
  // Whole-pixel rows keep the bars crisp and leave the remainder empty at the bottom: h = 700
  // gives rows of 43 and 12 spare pixels.
  const float row_h = std::floor(h / rows);
  for (int r = 0; r < rows; ++r) {
    bool ask = r < rows / 2;
    // The fraction stays between 0.15 and 0.95. Bars grow leftwards from the right edge: with w =
    // 390, row 0 has 0.15 of 300, a bar 45 wide starting at x = 345.
    float frac = 0.15f + 0.8f * std::fabs(std::sin(r * 1.3f));
    float y = r * row_h;
    scene::Rgba c = ask ? st.down : st.up;
    scene::scene_set_quad(
        s, 1 + r, {{w - frac * (w - 90), y + 1, frac * (w - 90), row_h - 2}, (c & 0x00FFFFFFu) | 0x90000000u, 3, 0, 0});
    char buf[16];
    // Prices fall by 50 a row without a jump between the sides: the last ask, row 7, is 6501300
    // and the first bid, row 8, is 6501250.
    size_t n = scene::scene_write_digits(uint64_t(6501250 + (rows / 2 - r) * 50), 2, buf, sizeof buf);
    scene::scene_set_text(s, t + 2 * r, 6, y + row_h / 2, ask ? st.down : st.up, 12, 0, true, {buf, n});
    n = scene::scene_fmt_size(scene::kDetailShort, int64_t(double(frac) * 123456789.0), 3, false, buf, sizeof buf);
    scene::scene_set_text(s, t + 2 * r + 1, w - 6, y + row_h / 2, st.text, 12, 2, true, {buf, n});
  }
}

// What one callback needs. The draw list keeps only a pointer to it, so the object must live until
// the draw data has been rendered.
struct CompositeCall {
  render::Renderer* r;
  render::CompositeItem item;
  int fb_height;
};

void composite_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  auto* c = static_cast<CompositeCall*>(cmd->UserCallbackData);
  // The toolkit sets no scissor for callbacks: clip to the window's content like its own draws.
  const ImVec4& clip = cmd->ClipRect;
  glEnable(GL_SCISSOR_TEST);
  // GL counts scissor rows from the bottom and ImGui from the top, so the lower clip edge gives
  // the origin: height 800 with a clip from 40 to 780 yields y = 20 and height 740.
  glScissor(int(clip.x), int(c->fb_height - clip.w), int(clip.z - clip.x), int(clip.w - clip.y));
  c->r->composite(c->fb_height, {&c->item, 1});
}

bool write_raw(const std::string& path, const std::vector<uint8_t>& px) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 0;
  std::string shot;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (a == "--screenshot" && i + 1 < argc) {
      shot = argv[++i];
    } else {
      std::fprintf(stderr, "usage: qx_chart_demo [--frames N] [--screenshot out.png]\n");
      return 2;
    }
  }
  // atoi turns text that is not a number into 0, so that also ends up as 5 frames. Without a
  // screenshot the count has no effect.
  if (!shot.empty() && frames <= 0) frames = 5;
  if (!glfwInit()) {
    std::fprintf(stderr, "no display: run under xvfb-run -a (Debian package xvfb)\n");
    return 1;
  }
  // Hints apply only to windows created after them. Version 4.5 is needed for glGetTextureImage,
  // used for the panel dump.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_TRUE);
  glfwWindowHint(GLFW_CONTEXT_ROBUSTNESS, GLFW_LOSE_CONTEXT_ON_RESET);
  GLFWwindow* win = glfwCreateWindow(1280, 800, "Ostrevo chart demo", nullptr, nullptr);
  if (!win) {
    std::fprintf(stderr, "no OpenGL 4.5 core window (Debian packages libgl1-mesa-dri, libglfw3)\n");
    return 1;
  }
  glfwMakeContextCurrent(win);
  glfwSwapInterval(shot.empty() ? 1 : 0);
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output runs on_debug inside the GL call that caused the message, on the same
  // thread, so the plain int counter needs no lock.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(on_debug, nullptr);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // No ini file is read or written, so window state from an earlier run cannot alter the
  // screenshot.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(win, true);
  ImGui_ImplOpenGL3_Init("#version 450");

  auto made = render::Renderer::create(false, 1.0f);
  if (!made) {
    std::fprintf(stderr, "%s\n", std::string(render::render_error_text(made.error())).c_str());
    return 1;
  }
  render::Renderer& r = **made;
  const scene::Theme& theme = *scene::theme_by_name("midnight");
  const scene::ChartStyle style = scene::chart_style_from_theme(theme, false);
  r.glyph_atlas().set_fonts(render::skin_font_definitions(theme.ui_font, theme.mono_font));
  scene::PanelScene scenes[2];
  const uint32_t targets[2] = {r.new_panel_target(), r.new_panel_target()};
  CompositeCall calls[2];
  render::CompositeItem shown[2]{};

  for (int frame = 1; !glfwWindowShouldClose(win); ++frame) {
    glfwPollEvents();
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(win, &fb_w, &fb_h);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    render::PaintedPanel painted[2];
    const char* titles[2] = {"Candles", "Depth"};
    const ImVec2 pos[2] = {{20, 20}, {880, 20}}, size[2] = {{840, 760}, {380, 760}};
    for (int k = 0; k < 2; ++k) {
      ImGui::SetNextWindowPos(pos[k], ImGuiCond_Once);
      ImGui::SetNextWindowSize(size[k], ImGuiCond_Once);
      ImGui::Begin(titles[k]);
      ImVec2 p = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
      // Rounds both edges and subtracts, so the size matches the snapped pixels. At scale 1, a
      // left edge of 20.4 and a width of 100.3 give 121 - 20 = 101, where rounding the width alone
      // would give 100.
      float pw = std::round((p.x + avail.x) * scale) - std::round(p.x * scale);
      float ph = std::round((p.y + avail.y) * scale) - std::round(p.y * scale);
      if (k == 0) build_candles(scenes[k], pw, ph, style);
      if (k == 1) build_depth(scenes[k], pw, ph, style);
      painted[k] = {targets[k], &scenes[k], p.x, p.y, p.x + avail.x, p.y + avail.y, scale};
      shown[k] = {targets[k], p.x * scale, p.y * scale, avail.x * scale, avail.y * scale};
      calls[k] = {&r, shown[k], fb_h};
      // This only records the call; it runs inside ImGui_ImplOpenGL3_RenderDrawData, after
      // render_frame has painted the texture.
      ImGui::GetWindowDrawList()->AddCallback(composite_callback, &calls[k]);
      // Makes the backend set up its own GL state again, which the composite may have changed,
      // before it draws the rest.
      ImGui::GetWindowDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
      ImGui::Dummy(avail);
      ImGui::End();
    }
    ImGui::Render();
    r.render_frame(painted);
    glViewport(0, 0, fb_w, fb_h);
    // glClear obeys the scissor test, so it has to be off for the whole window to be cleared.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.05f, 0.06f, 0.08f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Reads the back buffer before any swap, since its content is undefined afterwards. Frames
    // count from 1, so a count of 5 stops in the fifth pass.
    if (!shot.empty() && frame >= frames) {
      std::vector<uint8_t> px(size_t(fb_w) * fb_h * 4), flipped(px.size());
      glReadBuffer(GL_BACK);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      for (int y = 0; y < fb_h; ++y) {
        // GL returns the bottom row first while PNG starts at the top: with 800 rows, row 799 is
        // copied to row 0.
        std::memcpy(&flipped[size_t(y) * fb_w * 4], &px[size_t(fb_h - 1 - y) * fb_w * 4], size_t(fb_w) * 4);
      }
      stbi_write_png(shot.c_str(), fb_w, fb_h, 4, flipped.data(), fb_w * 4);
      write_raw(shot + ".rgba", flipped);
      auto [tw, th] = r.panel_size(targets[0]);
      std::vector<uint8_t> tex(size_t(tw) * th * 4);
      // Written without a flip: the demo test compares texture row 0 with the panel's top row in
      // the window.
      glGetTextureImage(r.panel_texture(targets[0]), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(tex.size()), tex.data());
      write_raw(shot + ".panel.rgba", tex);
      // The demo test reads these six numbers in this order: window size, panel position, texture
      // size.
      std::ofstream(shot + ".txt") << fb_w << " " << fb_h << " " << std::lround(shown[0].x) << " "
                                   << std::lround(shown[0].y) << " " << tw << " " << th << "\n";
      break;
    }
    glfwSwapBuffers(win);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  // The renderer must go while the GL context still exists, so it is released before the window is
  // destroyed.
  made->reset();
  glfwDestroyWindow(win);
  glfwTerminate();
  return g_gl_errors > 0 ? 3 : 0;
}
