#include <epoxy/gl.h>
// epoxy first: GLFW must not pull in its own GL header.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>

#include "gui/dock/native_window.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/monitors.hpp"
#include "gui/persisted_texts.hpp"
#include "gui/picture.hpp"
#include "gui/png.hpp"
#include "gui/pointer.hpp"
#include "gui/toolkit.hpp"

namespace qx::gui {
namespace {

// How long a scripted run held at a wait sleeps between looks when nothing asks for a
// frame sooner: each look is a whole frame of the application.
constexpr double kScriptHeldPollSeconds = 0.02;

std::atomic<bool> g_close_process{false};
std::atomic<bool> g_glfw_ready{false};

int64_t mono_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Saved place and size of the main window, kept in ImGui's window-state file.
struct SavedGeometry {
  bool has = false;
  int x = 0, y = 0, w = 0, h = 0;
};

class NativeToolkit final : public Toolkit {
 public:
  uint64_t upload_image(const std::string& name, uint32_t side, const uint8_t* rgba) override {
    return upload_premultiplied_picture(name, side, rgba);
  }
  GLFWwindow* window = nullptr;
  InputRecorder recorder;
  std::atomic<bool> repaint{true};
  std::atomic<int64_t> repaint_at{0};  // monotonic ns; 0 none
  std::atomic<bool> close{false};
  std::atomic<bool> iconified{false};
  std::optional<bool> has_focus;
  uint64_t frames = 0;
  const InputScript* script = nullptr;  // the run's script, whose frames are the ones counted
  DeviceLostHandler on_lost;
  GpuErrorHandler on_error;
  bool lost_reported = false;
  SavedGeometry saved;
  std::vector<std::string> shots;  // the pictures the script asks for in this frame
  std::string shot_folder;
  std::vector<std::string> drops_waiting;  // dropped since the last frame
  std::vector<std::string> drops;          // this frame's
  std::optional<bool> want_fullscreen;     // carried out between frames
  bool want_minimize = false;              // carried out between frames
  std::array<int, 4> windowed{};           // x, y, width, height before full screen
  KeyboardFocus keyboard_focus;

  void request_repaint() override {
    repaint.store(true);
    if (g_glfw_ready.load()) glfwPostEmptyEvent();
  }
  void request_repaint_after(int64_t ns) override {
    const int64_t at = mono_ns() + std::max<int64_t>(ns, 1);
    int64_t cur = repaint_at.load();
    while ((cur == 0 || at < cur) && !repaint_at.compare_exchange_weak(cur, at)) {
    }
    if (g_glfw_ready.load()) glfwPostEmptyEvent();
  }
  void request_close() override {
    close.store(true);
    request_repaint();
  }
  bool minimized() const override { return iconified.load(); }
  std::optional<bool> focused() const override { return has_focus; }
  std::array<int, 2> window_position() const override {
    int x = 0, y = 0;
    if (window) glfwGetWindowPos(window, &x, &y);
    return {x, y};
  }
  std::vector<std::string> frame_shots() const override { return shots; }
  std::string shots_folder() const override { return shot_folder; }
  std::vector<std::string> dropped_files() const override { return drops; }
  uint64_t frame_count() const override { return frames; }
  uint64_t counted_frames() const override { return script ? script->frame : frames; }
  float pixels_per_point() const override {
    float sx = 1, sy = 1;
    if (window) glfwGetWindowContentScale(window, &sx, &sy);
    return sx > 0 ? sx : 1.0f;
  }
  static MonitorInfo monitor_info(GLFWmonitor* monitor) {
    MonitorInfo m;
    glfwGetMonitorPos(monitor, &m.x, &m.y);
    if (const GLFWvidmode* v = glfwGetVideoMode(monitor)) {
      m.width = v->width, m.height = v->height;
      m.refresh_mhz = v->refreshRate > 0 ? uint32_t(v->refreshRate) * 1000 : 0;
    }
    float sx = 1, sy = 1;
    glfwGetMonitorContentScale(monitor, &sx, &sy);
    m.scale = sx > 0 ? sx : 1.0;
    return m;
  }
  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> out;
    int n = 0;
    GLFWmonitor** ms = glfwGetMonitors(&n);
    for (int i = 0; i < n; ++i) out.push_back(monitor_info(ms[i]));
    return out;
  }
  // The current mode's rate of the monitor the window is on, not of the primary one: a
  // window moved to a faster or slower screen paces by that screen. Asked every frame, so
  // the monitors are read into a fixed list (a desk has far fewer than it holds).
  double refresh_hz() const override {
    std::array<MonitorInfo, 16> list{};
    int n = 0;
    GLFWmonitor** handles = glfwGetMonitors(&n);
    n = std::clamp(n, 0, int(list.size()));
    for (int i = 0; i < n; ++i) list[size_t(i)] = monitor_info(handles[i]);
    const std::span<const MonitorInfo> ms(list.data(), size_t(n));
    const auto [x, y] = window_position();
    const auto [w, h] = window_size();
    const std::optional<size_t> i = monitor_nearest(ms, {x, y, w, h});
    return i && ms[*i].refresh_mhz > 0 ? ms[*i].refresh_mhz / 1000.0 : 0.0;
  }
  std::optional<VblankTiming> compositor_vblank() const override { return read_compositor_vblank(window); }
  std::array<int, 2> window_size() const override {
    int w = 0, h = 0;
    if (window) glfwGetWindowSize(window, &w, &h);
    return {w, h};
  }
  bool has_native_window() const override { return window != nullptr; }
  bool keys_to_controls() const override { return keyboard_focus.owns_keys(); }
  GLFWwindow* native_window() const override { return window; }
  std::optional<bool> fullscreen() const override {
    if (!window) return std::nullopt;
    return glfwGetWindowMonitor(window) != nullptr;
  }
  void request_fullscreen(bool on) override {
    want_fullscreen = on;
    request_repaint();
  }
  void request_minimize() override {
    want_minimize = true;
    request_repaint();
  }
  void apply_minimize() {
    if (std::exchange(want_minimize, false) && window) glfwIconifyWindow(window);
  }
  // Full screen on the monitor holding the window's centre (the primary one when none
  // does), or back to the place and size the window had.
  void apply_fullscreen() {
    const std::optional<bool> on = std::exchange(want_fullscreen, std::nullopt);
    if (!on || !window || *on == (glfwGetWindowMonitor(window) != nullptr)) return;
    if (!*on) {
      glfwSetWindowMonitor(window, nullptr, windowed[0], windowed[1], windowed[2], windowed[3], GLFW_DONT_CARE);
      return;
    }
    glfwGetWindowPos(window, &windowed[0], &windowed[1]);
    glfwGetWindowSize(window, &windowed[2], &windowed[3]);
    const int cx = windowed[0] + windowed[2] / 2, cy = windowed[1] + windowed[3] / 2;
    GLFWmonitor* target = glfwGetPrimaryMonitor();
    int n = 0;
    GLFWmonitor** ms = glfwGetMonitors(&n);
    for (int i = 0; i < n; ++i) {
      int mx = 0, my = 0;
      glfwGetMonitorPos(ms[i], &mx, &my);
      const GLFWvidmode* v = glfwGetVideoMode(ms[i]);
      if (v && cx >= mx && cx < mx + v->width && cy >= my && cy < my + v->height) target = ms[i];
    }
    const GLFWvidmode* v = target ? glfwGetVideoMode(target) : nullptr;
    if (v) glfwSetWindowMonitor(window, target, 0, 0, v->width, v->height, v->refreshRate);
  }

  void device_lost(const std::string& reason) {
    if (on_lost) on_lost(reason);
  }
};

NativeToolkit* of(GLFWwindow* w) {
  return static_cast<NativeToolkit*>(glfwGetWindowUserPointer(w));
}

// The window system's callbacks only record; the frame hands the events over.
void on_cursor(GLFWwindow* w, double x, double y) {
  of(w)->recorder.push_from_window({InputKind::Move, x, y});
}
void on_enter(GLFWwindow* w, int entered) {
  if (!entered) of(w)->recorder.push_from_window({InputKind::Leave});
}
void on_button(GLFWwindow* w, int button, int action, int mods) {
  of(w)->recorder.push_from_window(button_event(button, action == GLFW_PRESS, mods));
}
void on_scroll(GLFWwindow* w, double dx, double dy) {
  of(w)->recorder.push_from_window({InputKind::Wheel, dx, dy});
}
void on_key(GLFWwindow* w, int key, int, int action, int mods) {
  of(w)->recorder.push_from_window(key_event(key, action != GLFW_RELEASE, action == GLFW_REPEAT, mods));
}
void on_char(GLFWwindow* w, unsigned c) {
  of(w)->recorder.push_from_window(char_event(c));
}
void on_focus(GLFWwindow* w, int focused) {
  NativeToolkit* tk = of(w);
  if (scripted_input()) return;  // a script's run stands as focused whatever the display says
  tk->has_focus = focused != 0;
  tk->recorder.push_from_window(focus_event(focused != 0));
}
void on_iconify(GLFWwindow* w, int iconified) {
  of(w)->iconified.store(iconified != 0);
}
void on_refresh(GLFWwindow* w) {
  of(w)->request_repaint();
}
void on_drop(GLFWwindow* w, int count, const char** paths) {
  NativeToolkit* tk = of(w);
  for (int i = 0; i < count; ++i)
    if (paths[i]) tk->drops_waiting.emplace_back(paths[i]);
  tk->request_repaint();
}

void GLAPIENTRY on_gl_debug(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* msg, const void* user) {
  if (type != GL_DEBUG_TYPE_ERROR) return;
  auto* tk = const_cast<NativeToolkit*>(static_cast<const NativeToolkit*>(user));
  // Counted over the whole process: a window opened again after a loss goes on counting.
  static std::atomic<uint32_t> errors{0};
  const uint32_t n = errors.fetch_add(1) + 1;
  if (n <= 20) {
    std::fprintf(stderr, "qx-app: GL error %u: %s\n", n, msg);
    if (tk->on_error) tk->on_error(msg);
  }
  if (n == 200) tk->device_lost("too many GPU errors");
}

void* geometry_open(ImGuiContext*, ImGuiSettingsHandler* h, const char* name) {
  return std::strcmp(name, "Main") == 0 ? h->UserData : nullptr;
}
void geometry_line(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
  auto* g = static_cast<SavedGeometry*>(entry);
  int a = 0, b = 0;
  if (std::sscanf(line, "Pos=%d,%d", &a, &b) == 2) g->x = a, g->y = b;
  if (std::sscanf(line, "Size=%d,%d", &a, &b) == 2 && a > 0 && b > 0) g->w = a, g->h = b, g->has = true;
}
void geometry_write(ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
  auto* g = static_cast<SavedGeometry*>(h->UserData);
  if (!g->has) return;
  out->appendf("[Ostrevo][Main]\nPos=%d,%d\nSize=%d,%d\n\n", g->x, g->y, g->w, g->h);
}

void setup_imgui_keys() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "qx_gui_glfw";
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

std::optional<std::string> take_screenshot(const std::string& path, int fb_w, int fb_h) {
  Image img;
  img.width = fb_w;
  img.height = fb_h;
  std::vector<uint8_t> px(size_t(fb_w) * fb_h * 4);
  img.rgba.resize(px.size());
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  for (int y = 0; y < fb_h; ++y)
    std::memcpy(&img.rgba[size_t(y) * fb_w * 4], &px[size_t(fb_h - 1 - y) * fb_w * 4], size_t(fb_w) * 4);
  for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;  // the window is opaque
  return png_write(path, img);
}

// Feeds the script's steps of the current script frame into the recorder,
// exactly where the window system's callbacks would. False when the script stands
// at a wait the application has not answered yet (its clock stops there).
bool inject_script(NativeToolkit& tk, InputScript& s, AppHooks& app, std::vector<std::string>& shots) {
  while (!s.done() && s.steps[s.next].frame <= s.frame) {
    const ScriptStep& st = s.steps[s.next];
    if (st.kind == ScriptStep::Kind::Wait &&
        !(app.script_ready() && (st.text != "events" || app.script_events_ready()) &&
          (st.text != "history" || app.script_history_ready())))
      return false;
    GLFWwindow* w = tk.window;
    switch (st.kind) {
      case ScriptStep::Kind::Move:
        tk.recorder.push({InputKind::Move, st.x, st.y});
        break;
      case ScriptStep::Kind::Press:
        tk.recorder.push(button_event(st.button, true, 0));
        break;
      case ScriptStep::Kind::Release:
        tk.recorder.push(button_event(st.button, false, 0));
        break;
      case ScriptStep::Kind::Wheel: {
        InputEvent e{InputKind::Wheel, st.x, st.y};
        e.code = st.button;
        tk.recorder.push(e);
        break;
      }
      case ScriptStep::Kind::Pinch:
        tk.recorder.push({InputKind::Zoom, st.x, 0});
        break;
      case ScriptStep::Kind::Key:
        tk.recorder.push(key_event(st.key, true, false, st.mods));
        tk.recorder.push(key_event(st.key, false, false, st.mods));
        break;
      case ScriptStep::Kind::Text:
        for (size_t i = 0; i < st.text.size();) {
          const unsigned char c = (unsigned char)st.text[i];
          const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
          unsigned cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
          for (size_t k = 1; k < len && i + k < st.text.size(); ++k) cp = (cp << 6) | (st.text[i + k] & 0x3F);
          tk.recorder.push(char_event(cp));
          i += len;
        }
        break;
      case ScriptStep::Kind::Shot:
        shots.push_back(st.text);
        break;
      case ScriptStep::Kind::Close:
        tk.request_close();
        break;
      case ScriptStep::Kind::CloseWindow:
        dock::script_close_floating_window();
        break;
      case ScriptStep::Kind::Drop: {
        const char* path = st.text.c_str();
        on_drop(w, 1, &path);
        break;
      }
      case ScriptStep::Kind::Run:
        app.script_command(st.text);
        break;
      case ScriptStep::Kind::Wait:
        break;
    }
    ++s.next;
  }
  ++s.frame;
  return true;
}

// The primary screen's work area (the screen less the desktop's panels and docks), in
// screen coordinates; none when the display names no monitor.
bool work_area(int& x, int& y, int& w, int& h) {
  GLFWmonitor* m = glfwGetPrimaryMonitor();
  if (!m) return false;
  glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
  return w > 0 && h > 0;
}

// A first window fits the work area, frame included: a default size larger than the
// screen is cut to it, and a window whose edge would start off the screen is moved
// onto it, so its top strip and the panels at its right edge can be reached.
void fit_work_area(GLFWwindow* win) {
  int ax = 0, ay = 0, aw = 0, ah = 0;
  if (!work_area(ax, ay, aw, ah)) return;
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(win, &left, &top, &right, &bottom);
  int w = 0, h = 0;
  glfwGetWindowSize(win, &w, &h);
  const int fw = std::max(1, std::min(w, aw - left - right)), fh = std::max(1, std::min(h, ah - top - bottom));
  if (fw != w || fh != h) glfwSetWindowSize(win, fw, fh);
  int x = 0, y = 0;
  glfwGetWindowPos(win, &x, &y);
  const int nx = std::clamp(x, ax + left, std::max(ax + left, ax + aw - right - fw));
  const int ny = std::clamp(y, ay + top, std::max(ay + top, ay + ah - bottom - fh));
  if (nx != x || ny != y) glfwSetWindowPos(win, nx, ny);
}

}  // namespace

void request_process_close() {
  g_close_process.store(true);
  if (g_glfw_ready.load()) glfwPostEmptyEvent();
}

bool process_close_requested() {
  return g_close_process.load();
}

std::vector<uint8_t> product_icon_rgba() {
  // A dark rounded square with a rising amber line: drawn, not stored.
  std::vector<uint8_t> px(256 * 256 * 4);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = &px[(size_t(y) * 256 + x) * 4];
      const int dx = std::max({24 - x, x - 231, 0}), dy = std::max({24 - y, y - 231, 0});
      const bool inside = dx * dx + dy * dy <= 24 * 24;
      const double line_y = 200 - (x - 40) * 0.75 + 18 * std::sin(x / 14.0);
      const bool on_line = x > 40 && x < 216 && std::fabs(y - line_y) < 9;
      p[0] = on_line ? 0xE6 : 0x14;
      p[1] = on_line ? 0x9F : 0x18;
      p[2] = on_line ? 0x00 : 0x22;
      p[3] = inside ? 255 : 0;
    }
  return px;
}

RunResult run_native(const WindowOptions& o, const AppCreator& creator) {
  static std::once_flag init_once;
  static bool init_ok = false;
  std::call_once(init_once, [] {
    init_ok = glfwInit() == GLFW_TRUE;
    if (init_ok) g_glfw_ready.store(true);
  });
  if (!init_ok) return {RunEnd::Error, "no display could be opened (is DISPLAY set?)"};
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_TRUE);
  glfwWindowHint(GLFW_CONTEXT_ROBUSTNESS, GLFW_LOSE_CONTEXT_ON_RESET);
  NativeToolkit tk;
  // A scripted run takes its input from the script alone.
  set_scripted_input(o.script != nullptr);
  tk.script = o.script.get();
  tk.on_lost = o.on_device_lost;
  tk.on_error = o.on_gpu_error;
  // The command line's size is taken as given; the default one is cut to the work area.
  int width = o.width, height = o.height;
  if (int ax = 0, ay = 0, aw = 0, ah = 0; !o.size_given && work_area(ax, ay, aw, ah)) {
    width = std::min(width, aw);
    height = std::min(height, ah);
  }
  GLFWwindow* win = glfwCreateWindow(width, height, o.title.c_str(), nullptr, nullptr);
  if (!win) {
    // Some drivers offer no robust context: ask again without it.
    glfwWindowHint(GLFW_CONTEXT_ROBUSTNESS, GLFW_NO_ROBUSTNESS);
    win = glfwCreateWindow(width, height, o.title.c_str(), nullptr, nullptr);
  }
  if (!win) return {RunEnd::Error, "could not open an OpenGL 4.5 core window"};
  if (!o.size_given) fit_work_area(win);
  tk.window = win;
  tk.shot_folder = o.screenshot_folder;
  glfwSetWindowUserPointer(win, &tk);
  glfwSetWindowSizeLimits(win, o.min_width, o.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  {
    std::vector<uint8_t> icon = product_icon_rgba();
    GLFWimage img{256, 256, icon.data()};
    glfwSetWindowIcon(win, 1, &img);
  }
  glfwSetCursorPosCallback(win, on_cursor);
  glfwSetCursorEnterCallback(win, on_enter);
  glfwSetMouseButtonCallback(win, on_button);
  glfwSetScrollCallback(win, on_scroll);
  glfwSetKeyCallback(win, on_key);
  glfwSetCharCallback(win, on_char);
  glfwSetWindowFocusCallback(win, on_focus);
  glfwSetWindowIconifyCallback(win, on_iconify);
  glfwSetWindowRefreshCallback(win, on_refresh);
  glfwSetDropCallback(win, on_drop);
  glfwMakeContextCurrent(win);
  glfwSwapInterval(o.swap_interval);
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(on_gl_debug, &tk);

  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  setup_imgui_keys();
  // Copy and Paste go through the window system's clipboard: without these the toolkit keeps
  // a copy of its own, which no other program sees and which holds nothing they copied.
  ImGuiIO& clip_io = ImGui::GetIO();
  clip_io.SetClipboardTextFn = [](void* w, const char* text) {
    glfwSetClipboardString(static_cast<GLFWwindow*>(w), text);
  };
  clip_io.GetClipboardTextFn = [](void* w) { return glfwGetClipboardString(static_cast<GLFWwindow*>(w)); };
  clip_io.ClipboardUserData = win;
  std::string ini = o.state_file;
  ImGuiSettingsHandler handler;
  handler.TypeName = "Ostrevo";
  handler.TypeHash = ImHashStr("Ostrevo");
  handler.ReadOpenFn = geometry_open;
  handler.ReadLineFn = geometry_line;
  handler.WriteAllFn = geometry_write;
  handler.UserData = &tk.saved;
  ctx->SettingsHandlers.push_back(handler);
  persisted_texts_register(ctx);
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplOpenGL3_Init("#version 450");

  RunResult result;
  WindowPointer pointer;
  std::unique_ptr<AppHooks> app;
  bool keep_memory = false;
  try {
    app = creator(tk);
    keep_memory = app->keep_ui_memory();
    if (keep_memory && !ini.empty()) {
      ImGui::GetIO().IniFilename = ini.c_str();
      ImGui::LoadIniSettingsFromDisk(ini.c_str());
      // The command line's size wins; otherwise the saved size comes back.
      if (!o.size_given && tk.saved.has) glfwSetWindowSize(win, tk.saved.w, tk.saved.h);
    }
    // The saved place is the window's own, never the full-screen one. Without a saved
    // place it is noted before the first frame too, so a close that comes before that
    // frame still keeps the window's size.
    const auto note_geometry = [&](int w, int h) {
      if ((!tk.saved.has || !tk.iconified.load()) && !glfwGetWindowMonitor(win)) {
        int x = 0, y = 0;
        glfwGetWindowPos(win, &x, &y);
        tk.saved = {true, x, y, w, h};
      }
    };
    {
      int w = 0, h = 0;
      glfwGetWindowSize(win, &w, &h);
      if (w > 0 && h > 0 && !tk.saved.has) note_geometry(w, h);
    }
    int64_t last_frame = mono_ns(), last_save = last_frame;
    bool held = false;  // the script stood at a wait the application had not answered
    while (true) {
      const bool scripted = o.script && !o.script->done();
      const bool asked = tk.repaint.exchange(false) || tk.recorder.pending() || tk.frames < 3;
      if (scripted && held && !asked) {
        // The script's clock stands still until the application is ready; what it waits
        // for (a worker, the engine) lands on its own, so a frame in between only looks
        // again: one at each event or repaint asked for, else one a poll interval apart.
        glfwWaitEventsTimeout(kScriptHeldPollSeconds);
      } else if (asked || scripted) {
        glfwPollEvents();
      } else {
        const int64_t at = tk.repaint_at.load();
        if (at) {
          const int64_t wait = at - mono_ns();
          if (wait > 0)
            glfwWaitEventsTimeout(double(wait) / 1e9);
          else
            glfwPollEvents();
        } else {
          glfwWaitEvents();
        }
      }
      if (const int64_t at = tk.repaint_at.load(); at && at <= mono_ns()) tk.repaint_at.store(0);
      if (glfwWindowShouldClose(win) || tk.close.load() || g_close_process.load()) break;

      std::vector<std::string> shots;
      if (o.script) held = !inject_script(tk, *o.script, *app, shots);
      tk.shots = shots;
      tk.drops = std::exchange(tk.drops_waiting, {});
      RawInput in = tk.recorder.take_frame();
      tk.keyboard_focus.decide(in);
      app->raw_input_hook(tk, in);
      int w = 0, h = 0, fb_w = 0, fb_h = 0;
      glfwGetWindowSize(win, &w, &h);
      glfwGetFramebufferSize(win, &fb_w, &fb_h);
      ImGuiIO& io = ImGui::GetIO();
      io.DisplaySize = ImVec2(float(w), float(h));
      if (w > 0 && h > 0) io.DisplayFramebufferScale = ImVec2(float(fb_w) / w, float(fb_h) / h);
      const int64_t now = mono_ns();
      io.DeltaTime =
          o.script && !o.script->done() ? kScriptFrameSeconds : std::max(1e-6f, float(double(now - last_frame) / 1e9));
      last_frame = now;
      imgui_apply_input(in);
      tk.keyboard_focus.before_new_frame();
      note_geometry(w, h);
      // An atlas rebuilt after the first frame (a theme with other fonts) left no texture id: upload it again.
      if (tk.frames > 0 && io.Fonts->TexID == ImTextureID{}) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
      }
      ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      tk.keyboard_focus.after_new_frame();
      ++tk.frames;
      if (double(now - last_save) / 1e9 >= app->auto_save_interval_s()) {
        last_save = now;
        app->save();
      }
      app->before_frame(tk);
      app->update(tk);
      tk.keyboard_focus.before_render();
      ImGui::Render();
      // A scripted run notes each new shape: the pointer is in no picture.
      if (const PointerShape shape = frame_pointer_shape(); pointer.show(win, shape) && o.script)
        std::fprintf(stderr, "qx-app: pointer %s\n", std::string(pointer_shape_name(shape)).c_str());
      // A lost context is reported once; the application then closes the window.
      GLenum status = glGetGraphicsResetStatus();
      if (o.faults.gpu_loss_frame && tk.frames == o.faults.gpu_loss_frame) status = GL_GUILTY_CONTEXT_RESET;
      if (o.faults.gl_errors_frame && tk.frames == o.faults.gl_errors_frame)
        for (int i = 0; i < 200; ++i) glEnable(GLenum(0));
      if (status != GL_NO_ERROR && !tk.lost_reported) {
        tk.lost_reported = true;
        const char* name = status == GL_GUILTY_CONTEXT_RESET     ? "GL_GUILTY_CONTEXT_RESET"
                           : status == GL_INNOCENT_CONTEXT_RESET ? "GL_INNOCENT_CONTEXT_RESET"
                                                                 : "GL_UNKNOWN_CONTEXT_RESET";
        tk.device_lost(std::string(name) + ": the graphics context was reset");
      }
      // A scripted frame that takes no picture runs whole but is not drawn to the
      // window: a script sees the window only through its pictures, and drawing every
      // frame on the way to one was most of a scripted run's processor time.
      const bool drawn = !scripted || !shots.empty();
      if (!drawn) glFlush();
      if (drawn && fb_w > 0 && fb_h > 0) {
        glViewport(0, 0, fb_w, fb_h);
        glDisable(GL_SCISSOR_TEST);
        const auto c = app->clear_color();
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        for (const auto& name : shots) {
          std::error_code ec;
          std::filesystem::create_directories(o.screenshot_folder, ec);
          const std::string path = (std::filesystem::path(o.screenshot_folder) / (name + ".png")).string();
          if (auto err = take_screenshot(path, fb_w, fb_h)) std::fprintf(stderr, "qx-app: %s\n", err->c_str());
        }
      }
      app->frame_submitted();
      if (drawn) glfwSwapBuffers(win);
      app->frame_presented();
      tk.apply_fullscreen();
      tk.apply_minimize();
    }
    app->on_exit();
    if (keep_memory && !ini.empty()) ImGui::SaveIniSettingsToDisk(ini.c_str());
    ImGui::GetIO().IniFilename = nullptr;
    app.reset();
  } catch (...) {
    if (o.on_panic) o.on_panic();
    result.end = RunEnd::Panic;
    ImGui::GetIO().IniFilename = nullptr;
    try {
      app.reset();
    } catch (...) {
    }
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext(ctx);
  glfwDestroyWindow(win);
  return result;
}

}  // namespace qx::gui
