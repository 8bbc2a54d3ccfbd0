#include "gui/vblank.hpp"

#include <epoxy/glx.h>
#include <time.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's native access (glfw3native.h), declared here: that header also wants the
// XRandR headers, which this reader does not use.
extern "C" Display* glfwGetX11Display(void);
extern "C" GLXWindow glfwGetGLXWindow(GLFWwindow* window);

namespace qx::gui {

std::optional<VblankTiming> vblank_timing_from_counters(int64_t rate_num, int64_t rate_den, int64_t blank_us,
                                                        int64_t now_us) {
  if (rate_num <= 0 || rate_den <= 0) return std::nullopt;
  // period = den / num seconds, in whole nanoseconds (rounded down).
  const __int128 period = __int128(rate_den) * 1'000'000'000 / rate_num;
  if (period < 1'000'000 || period > 100'000'000) return std::nullopt;
  VblankTiming t;
  t.period_ns = int64_t(period);
  const int64_t ago_us = now_us - blank_us;
  t.last_vblank_ago_ns = ago_us > 0 ? ago_us * 1'000 : 0;
  return t;
}

std::optional<VblankTiming> read_compositor_vblank(GLFWwindow* window) {
  if (!window) return std::nullopt;
  Display* dpy = glfwGetX11Display();
  const GLXWindow drawable = glfwGetGLXWindow(window);
  if (!dpy || !drawable || !epoxy_has_glx(dpy)) return std::nullopt;
  if (!epoxy_has_glx_extension(dpy, DefaultScreen(dpy), "GLX_OML_sync_control")) return std::nullopt;
  int64_t ust = 0, msc = 0, sbc = 0;
  int32_t num = 0, den = 0;
  if (!glXGetSyncValuesOML(dpy, drawable, &ust, &msc, &sbc)) return std::nullopt;
  if (!glXGetMscRateOML(dpy, drawable, &num, &den)) return std::nullopt;
  // The counters' time is the monotonic clock in microseconds.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now_us = int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1'000;
  if (ust <= 0) return std::nullopt;
  return vblank_timing_from_counters(num, den, ust, now_us);
}

}  // namespace qx::gui
