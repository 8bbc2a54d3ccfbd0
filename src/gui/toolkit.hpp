#pragma once
// Our stand-in for a platform GUI toolkit: one native window per run (GLFW,
// OpenGL 4.5 core with a robust context) with a Dear ImGui context, driven
// through the application's hooks once per frame. Repaint and close requests
// are safe from any thread; everything else belongs to the UI thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/input.hpp"
#include "gui/memory.hpp"
#include "gui/vblank.hpp"

struct GLFWwindow;

namespace qx::gui {

// A display monitor as the window system reports it.
struct MonitorInfo {
  int32_t x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  uint32_t refresh_mhz = 0;
};

// What the toolkit hands the application each frame.
class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Any thread.
  virtual void request_repaint() = 0;
  virtual void request_repaint_after(int64_t ns) = 0;
  virtual void request_close() = 0;
  virtual bool minimized() const = 0;
  // UI thread.
  virtual std::optional<bool> focused() const = 0;  // none when the window system does not say
  virtual uint64_t frame_count() const = 0;
  // The frames the run has counted: a scripted run counts its script's frames, the current
  // one included, and a frame drawn while the script stands at a wait the application has
  // not answered yet is none of them; without a script, every frame.
  virtual uint64_t counted_frames() const { return frame_count(); }
  virtual float pixels_per_point() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual double refresh_hz() const = 0;
  // The compositor's refresh grid as the window system counts it; none where it gives none.
  virtual std::optional<VblankTiming> compositor_vblank() const { return std::nullopt; }
  virtual std::array<int, 2> window_size() const = 0;
  virtual bool has_native_window() const = 0;
  // This frame's keys belong to the control that holds the keyboard focus (reached with
  // Tab): the application's shortcuts leave them alone.
  virtual bool keys_to_controls() const { return false; }
  // The main native window, which floating windows share their GL objects with; null without one.
  virtual GLFWwindow* native_window() const { return nullptr; }
  // Where the main window lies on the desktop (screen coordinates); 0, 0 without one.
  virtual std::array<int, 2> window_position() const { return {0, 0}; }
  // Whether the main window covers its monitor; none when the window system does not say.
  virtual std::optional<bool> fullscreen() const { return std::nullopt; }
  // Asks for full screen (on the monitor the window is on) or back to the window it was;
  // carried out between frames.
  virtual void request_fullscreen(bool on) { (void)on; }
  // Asks for the main window to be minimized (iconified); carried out between frames.
  virtual void request_minimize() {}
  // Test builds: the pictures a script asks for in this frame and their folder,
  // so windows other than the main one can be pictured too.
  virtual std::vector<std::string> frame_shots() const { return {}; }
  virtual std::string shots_folder() const { return {}; }
  // Paths of the files dropped on the main window since the last frame, in drop order.
  virtual std::vector<std::string> dropped_files() const { return {}; }
  // A square picture of premultiplied RGBA rows made into a texture the toolkit can draw
  // (labelled `name` for graphics debuggers); 0 without a renderer. It lives for the run.
  virtual uint64_t upload_image(const std::string& name, uint32_t side, const uint8_t* rgba) {
    (void)name, (void)side, (void)rgba;
    return 0;
  }
  // Typed values per widget id that live as long as the window (never saved). UI thread.
  IdMemory& ui_memory() { return ui_memory_; }

 private:
  IdMemory ui_memory_;
};

// The application's side: a destructor (the destroy entry) and eight operations in slot order.
class AppHooks {
 public:
  virtual ~AppHooks() = default;
  virtual void before_frame(Toolkit& tk) = 0;
  virtual void update(Toolkit& tk) = 0;
  virtual void save() {}
  virtual void on_exit() = 0;
  virtual double auto_save_interval_s() const { return 300.0; }
  virtual std::array<float, 4> clear_color() const = 0;
  virtual bool keep_ui_memory() const { return true; }
  virtual void raw_input_hook(Toolkit& tk, RawInput& input) {}
  // The frame's drawing was handed over just before the buffer swap, and the swap
  // returned: the moments a frame's time to the screen is measured up to.
  virtual void frame_submitted() {}
  virtual void frame_presented() {}
  // Test builds: whether a scripted run may take its next step (the app has
  // answered what the script waits for). Always true otherwise.
  virtual bool script_ready() const { return true; }
  // Test builds: whether the app's scheduled-events service (calendars, results) has
  // answered its first questions, for a script's "wait events". Always true otherwise.
  virtual bool script_events_ready() const { return true; }
  // Test builds: whether every panel's history request has been answered (or none was
  // asked), for a script's "wait history". Always true otherwise.
  virtual bool script_history_ready() const { return true; }
  // Test builds: a script's "run ID" step, the application's command `id` to run as a
  // pick from its command list would. Nothing otherwise.
  virtual void script_command(const std::string& id) {}
};

using AppCreator = std::function<std::unique_ptr<AppHooks>(Toolkit& tk)>;

// Called (inside the toolkit's catch block) for an exception that escaped a hook.
using PanicReporter = void (*)();
// Device loss (reset status or too many GL errors): the reason text. Any thread.
using DeviceLostHandler = std::function<void(const std::string& reason)>;
// One of the first 20 GPU errors of the process, which are ignored: the driver's text. Any thread.
using GpuErrorHandler = std::function<void(const std::string& text)>;

// Faults a test build can inject into the window layer.
struct InjectedFaults {
  uint64_t gpu_loss_frame = 0;   // 0: none; the reset status reads as lost at this frame
  uint64_t gl_errors_frame = 0;  // 0: none; 200 real GL errors at this frame
};

struct WindowOptions {
  std::string title = "Ostrevo (beta)";
  int width = 1800, height = 1000;
  int min_width = 640, min_height = 400;
  bool size_given = false;  // the command line's size wins over the window-state file
  int swap_interval = 1;    // 1 vsync, 0 immediate
  std::string state_file;   // window-state file ("" for none)
  PanicReporter on_panic = nullptr;
  DeviceLostHandler on_device_lost;
  GpuErrorHandler on_gpu_error;
  // Test hooks.
  std::shared_ptr<InputScript> script;
  std::string screenshot_folder;
  InjectedFaults faults;
};

enum class RunEnd : uint8_t { Closed = 0, Error = 1, Panic = 2 };
struct RunResult {
  RunEnd end = RunEnd::Closed;
  std::string error;  // Error: the runner's text
};

// Opens the window, builds the application with `creator`, runs frames until
// the window closes, calls on_exit and releases the application.
RunResult run_native(const WindowOptions& options, const AppCreator& creator);

// Asks the open window (or the next one) to close; safe from any thread and
// from a signal-waiting thread. Stays set for the rest of the process.
void request_process_close();
bool process_close_requested();

// A 256 x 256 RGBA picture of the product, for the window icon.
std::vector<uint8_t> product_icon_rgba();

}  // namespace qx::gui
