// Floating dock windows as native windows of their own.
#include "gui/dock/native_window.hpp"

#include <epoxy/gl.h>
// epoxy first: GLFW must not pull in its own GL header.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "gui/input.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/pointer.hpp"
#include "gui/toolkit.hpp"

namespace qx::gui::dock {

struct NativeWindow::Impl {
  InputRecorder recorder;
  KeyboardFocus keyboard_focus;             // Tab reaches this window's controls as it does the main window's
  ImTextureID main_font_texture = nullptr;  // the main context's, restored when this window goes
  std::chrono::steady_clock::time_point last_frame = std::chrono::steady_clock::now();
  GLsync frame_fence = nullptr;  // after the last frame's draws
  WindowPointer pointer;         // the mouse pointer's shape over this window
};

namespace {

NativeWindow::Impl* impl_of(GLFWwindow* w) {
  return static_cast<NativeWindow::Impl*>(glfwGetWindowUserPointer(w));
}

void on_cursor(GLFWwindow* w, double x, double y) {
  impl_of(w)->recorder.push_from_window({InputKind::Move, x, y});
}
void on_enter(GLFWwindow* w, int entered) {
  if (!entered) impl_of(w)->recorder.push_from_window({InputKind::Leave});
}
void on_button(GLFWwindow* w, int button, int action, int mods) {
  impl_of(w)->recorder.push_from_window(button_event(button, action == GLFW_PRESS, mods));
}
void on_scroll(GLFWwindow* w, double x, double y) {
  impl_of(w)->recorder.push_from_window({InputKind::Wheel, x, y});
}
void on_key(GLFWwindow* w, int key, int, int action, int mods) {
  impl_of(w)->recorder.push_from_window(key_event(key, action != GLFW_RELEASE, action == GLFW_REPEAT, mods));
}
void on_char(GLFWwindow* w, unsigned int c) {
  impl_of(w)->recorder.push_from_window(char_event(c));
}
void on_focus(GLFWwindow* w, int focused) {
  impl_of(w)->recorder.push_from_window(focus_event(focused != 0));
}

}  // namespace

std::unique_ptr<NativeWindow> NativeWindow::open(GLFWwindow* main, const std::string& title,
                                                 const std::array<int, 4>& outer) {
  ImGuiContext* main_ctx = ImGui::GetCurrentContext();
  if (!main || !main_ctx) return nullptr;
  const int w = std::max(outer[2] - outer[0], 1), h = std::max(outer[3] - outer[1], 1);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* win = glfwCreateWindow(w, h, title.c_str(), nullptr, main);
  glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
  if (!win) return nullptr;
  std::unique_ptr<NativeWindow> nw(new NativeWindow());
  nw->window_ = win;
  nw->impl_ = std::make_unique<Impl>();
  {
    std::vector<uint8_t> icon = product_icon_rgba();
    GLFWimage img{256, 256, icon.data()};
    glfwSetWindowIcon(win, 1, &img);
  }
  glfwSetWindowPos(win, outer[0], outer[1]);
  glfwShowWindow(win);
  // The frame is known once the window is shown: the outer rectangle is what was asked for.
  int l = 0, t = 0, r = 0, b = 0;
  glfwGetWindowFrameSize(win, &l, &t, &r, &b);
  if (l || t || r || b) {
    glfwSetWindowPos(win, outer[0] + l, outer[1] + t);
    glfwSetWindowSize(win, std::max(w - l - r, 1), std::max(h - t - b, 1));
  }
  glfwSetWindowUserPointer(win, nw->impl_.get());
  glfwSetCursorPosCallback(win, on_cursor);
  glfwSetCursorEnterCallback(win, on_enter);
  glfwSetMouseButtonCallback(win, on_button);
  glfwSetScrollCallback(win, on_scroll);
  glfwSetKeyCallback(win, on_key);
  glfwSetCharCallback(win, on_char);
  glfwSetWindowFocusCallback(win, on_focus);

  ImGuiIO& main_io = ImGui::GetIO();
  nw->impl_->main_font_texture = main_io.Fonts->TexID;
  const ImGuiStyle main_style = ImGui::GetStyle();
  int key_map[ImGuiKey_COUNT];
  std::memcpy(key_map, main_io.KeyMap, sizeof key_map);
  const struct {
    const char* (*get)(void*);
    void (*set)(void*, const char*);
    void* data;
  } main_clipboard{main_io.GetClipboardTextFn, main_io.SetClipboardTextFn, main_io.ClipboardUserData};

  GLFWwindow* prev_gl = glfwGetCurrentContext();
  glfwMakeContextCurrent(win);
  glfwSwapInterval(0);  // the main window's swap paces the frame
  nw->ctx_ = ImGui::CreateContext(main_io.Fonts);
  ImGui::SetCurrentContext(nw->ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  std::memcpy(io.KeyMap, key_map, sizeof key_map);
  // The one clipboard of the window system, as the main window reaches it.
  io.GetClipboardTextFn = main_clipboard.get;
  io.SetClipboardTextFn = main_clipboard.set;
  io.ClipboardUserData = main_clipboard.data;
  ImGui::GetStyle() = main_style;
  ImGui_ImplOpenGL3_Init("#version 450");
  ImGui::SetCurrentContext(main_ctx);
  glfwMakeContextCurrent(prev_gl);
  return nw;
}

NativeWindow::~NativeWindow() {
  if (!window_) return;
  ImGuiContext* cur = ImGui::GetCurrentContext();
  GLFWwindow* cur_gl = glfwGetCurrentContext();
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(ctx_);
  if (impl_->frame_fence) glDeleteSync(impl_->frame_fence);
  ImGui_ImplOpenGL3_Shutdown();
  // The atlas is shared: its texture is the main window's again.
  ImGui::GetIO().Fonts->SetTexID(impl_->main_font_texture);
  ImGui::DestroyContext(ctx_);
  ImGui::SetCurrentContext(cur == ctx_ ? nullptr : cur);
  glfwMakeContextCurrent(cur_gl == window_ ? nullptr : cur_gl);
  glfwDestroyWindow(window_);
}

void NativeWindow::begin_frame() {
  prev_ctx_ = ImGui::GetCurrentContext();
  prev_gl_ = glfwGetCurrentContext();
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0, fb_w = 0, fb_h = 0;
  glfwGetWindowSize(window_, &w, &h);
  glfwGetFramebufferSize(window_, &fb_w, &fb_h);
  io.DisplaySize = ImVec2(float(w), float(h));
  if (w > 0 && h > 0) io.DisplayFramebufferScale = ImVec2(float(fb_w) / float(w), float(fb_h) / float(h));
  const auto now = std::chrono::steady_clock::now();
  io.DeltaTime = std::max(1e-6f, std::chrono::duration<float>(now - impl_->last_frame).count());
  impl_->last_frame = now;
  const RawInput in = impl_->recorder.take_frame();
  impl_->keyboard_focus.decide(in);
  imgui_apply_input(in);
  impl_->keyboard_focus.before_new_frame();
  // The main window's texture of the shared atlas as it stands now: a theme with
  // other fonts gives it a new one.
  if (const ImTextureID main_now = ImGui::GetIO().Fonts->TexID) impl_->main_font_texture = main_now;
  ImGui_ImplOpenGL3_NewFrame();
  // The renderer made a font texture of its own for the shared atlas; every
  // context keeps drawing with the main window's, so closing this window
  // never takes away a texture the main window's frame already refers to.
  if (impl_->main_font_texture) ImGui::GetIO().Fonts->SetTexID(impl_->main_font_texture);
  ImGui::NewFrame();
  impl_->keyboard_focus.after_new_frame();
}

void NativeWindow::end_frame(const std::array<float, 4>& clear, std::vector<uint8_t>* pixels) {
  impl_->keyboard_focus.before_render();
  ImGui::Render();
  impl_->pointer.show(window_, frame_pointer_shape());
  const auto [fb_w, fb_h] = framebuffer_size();
  if (fb_w > 0 && fb_h > 0) {
    glViewport(0, 0, fb_w, fb_h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (pixels) {
      pixels->assign(size_t(fb_w) * size_t(fb_h) * 4, 0);
      std::vector<uint8_t> rows(pixels->size());
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadBuffer(GL_BACK);
      glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
      const size_t stride = size_t(fb_w) * 4;
      for (int y = 0; y < fb_h; ++y)
        std::memcpy(pixels->data() + size_t(y) * stride, rows.data() + size_t(fb_h - 1 - y) * stride, stride);
    }
  }
  // The frame sampled textures the main window's context draws into: that
  // context waits for these draws before it draws into them again.
  if (impl_->frame_fence) glDeleteSync(impl_->frame_fence);
  impl_->frame_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glfwSwapBuffers(window_);
  ImGui::SetCurrentContext(prev_ctx_);
  glfwMakeContextCurrent(prev_gl_);
}

void* NativeWindow::frame_fence() const {
  return impl_->frame_fence;
}

namespace {
std::atomic<bool> g_script_close{false};
}  // namespace

void script_close_floating_window() {
  g_script_close.store(true);
}

bool NativeWindow::close_requested() const {
  if (glfwWindowShouldClose(window_) == GLFW_TRUE) return true;
  return g_script_close.exchange(false);
}

std::array<float, 4> NativeWindow::outer_rect() const {
  int x = 0, y = 0, w = 0, h = 0, l = 0, t = 0, r = 0, b = 0;
  glfwGetWindowPos(window_, &x, &y);
  glfwGetWindowSize(window_, &w, &h);
  glfwGetWindowFrameSize(window_, &l, &t, &r, &b);
  return {float(x - l), float(y - t), float(x + w + r), float(y + h + b)};
}

float NativeWindow::pixels_per_point() const {
  float sx = 1, sy = 1;
  glfwGetWindowContentScale(window_, &sx, &sy);
  return sx > 0 ? sx : 1.0f;
}

void NativeWindow::set_title(const std::string& title) {
  glfwSetWindowTitle(window_, title.c_str());
}

std::array<int, 2> NativeWindow::framebuffer_size() const {
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  return {w, h};
}

}  // namespace qx::gui::dock
