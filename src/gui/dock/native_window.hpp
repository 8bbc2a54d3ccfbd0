#pragma once
// A second native window of a run (a floating dock window): a GLFW window
// whose GL context shares the main window's objects, with an ImGui context of
// its own that shares the main context's font atlas. Its input is recorded
// from its own callbacks and handed over frame by frame, as the main
// window's. A frame of it may run in the middle of the main window's frame:
// begin_frame switches to its contexts, end_frame renders, swaps and switches
// back.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;
struct ImGuiContext;

namespace qx::gui::dock {

// Test builds: the next check of the first floating window that asks reads as
// a press of its title bar's close button (a script cannot reach the window
// system's decorations).
void script_close_floating_window();

class NativeWindow {
 public:
  // Opens a window whose outer rectangle (frame included) is `outer` (x0, y0,
  // x1, y1 in screen coordinates) beside `main`, whose GL and ImGui contexts
  // must be current; they are current again on return. Null when the window
  // system refuses.
  static std::unique_ptr<NativeWindow> open(GLFWwindow* main, const std::string& title,
                                            const std::array<int, 4>& outer);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Starts a frame in the window's own contexts.
  void begin_frame();
  // Renders the frame over the clear colour (RGBA, 0..1), reads the picture
  // into `pixels` (RGBA rows top first) when asked, swaps, and makes the
  // previous contexts current again.
  void end_frame(const std::array<float, 4>& clear, std::vector<uint8_t>* pixels = nullptr);

  // The close button of the window's title bar was pressed.
  bool close_requested() const;
  // The outer rectangle (x0, y0, x1, y1) in screen coordinates, frame included.
  std::array<float, 4> outer_rect() const;
  float pixels_per_point() const;
  void set_title(const std::string& title);
  GLFWwindow* window() const { return window_; }
  // A fence after the last frame's draws (a GLsync; null before the first): the
  // main window's context waits on it before drawing again into textures this
  // window sampled. Valid until the next end_frame.
  void* frame_fence() const;
  std::array<int, 2> framebuffer_size() const;

  struct Impl;  // input recorder and kept state, reached from the window's callbacks

 private:
  NativeWindow() = default;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* ctx_ = nullptr;
  ImGuiContext* prev_ctx_ = nullptr;
  GLFWwindow* prev_gl_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::gui::dock
