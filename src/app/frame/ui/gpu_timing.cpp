#include "app/frame/gpu_timing.hpp"

#include <epoxy/gl.h>
// After epoxy, which declares GL itself.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace qx::app {
namespace {

// Sync objects whose last holder let go, deleted at the next retire.
std::mutex g_retired_mu;
std::vector<void*> g_retired;

bool passed(void* fence) {
  const GLenum r = glClientWaitSync(static_cast<GLsync>(fence), 0, 0);
  return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

bool timestamps_supported() {
  static const bool supported = [] {
    GLint bits = 0;
    glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
    return bits > 0;
  }();
  return supported;
}

// The GL context current on this thread (none without a window toolkit, as in a test's
// own context, which is then the only one).
const void* current_context() {
  return glfwGetCurrentContext();
}

// Places a timestamp query behind the work so far and reads the GPU's clock now, beside
// the program's `now_ns`; nothing outside the looks' context.
void place_query(const GpuFrameTiming& t, uint32_t& query, int64_t& gpu_ns, int64_t& clock_ns, int64_t now_ns) {
  if (!t.looked || current_context() != t.look_context || !timestamps_supported()) {
    clock_ns = 0;
    return;
  }
  if (query == 0) glGenQueries(1, &query);
  glQueryCounter(query, GL_TIMESTAMP);
  GLint64 gpu = 0;
  glGetInteger64v(GL_TIMESTAMP, &gpu);
  gpu_ns = gpu;
  clock_ns = now_ns;
}

// When the GPU passed the query, on the program's clock; `now_ns` (the time of this look)
// without a query or its answer. Never before the query was placed nor after now.
int64_t finished_at(uint32_t query, int64_t gpu_ns, int64_t clock_ns, int64_t now_ns) {
  if (query == 0 || clock_ns == 0) return now_ns;
  GLuint available = 0;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
  if (!available) return now_ns;
  GLuint64 done = 0;
  glGetQueryObjectui64v(query, GL_QUERY_RESULT, &done);
  const int64_t after = int64_t(done) - gpu_ns;
  if (after <= 0) return clock_ns;
  return std::min(now_ns, clock_ns + after);
}

}  // namespace

bool gpu_timing_arm(GpuFrameTiming& t, int64_t now_ns) {
  if (t.armed.exchange(true)) return false;
  t.prepare_ns = now_ns;
  if (t.fence) glDeleteSync(static_cast<GLsync>(t.fence));
  t.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  place_query(t, t.query, t.query_gpu_ns, t.query_clock_ns, now_ns);
  glFlush();  // a fence is only reached once the commands before it are on their way
  return true;
}

void gpu_timing_poll(GpuFrameTiming& t, int64_t now_ns) {
  if (!t.looked) {
    t.look_context = current_context();
    t.looked = true;
  }
  if (t.second_fence && passed(t.second_fence)) {
    t.second_done_ns = finished_at(t.second_query, t.second_gpu_ns, t.second_clock_ns, now_ns);
    glDeleteSync(static_cast<GLsync>(t.second_fence));
    t.second_fence = nullptr;
  }
  if (t.fence && passed(t.fence)) {
    t.first_done_ns = finished_at(t.query, t.query_gpu_ns, t.query_clock_ns, now_ns);
    ++t.frames_done;
    glDeleteSync(static_cast<GLsync>(t.fence));
    t.fence = nullptr;
    if (!t.second_fence) {
      t.second_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      place_query(t, t.second_query, t.second_gpu_ns, t.second_clock_ns, now_ns);
      glFlush();
    }
    t.armed.store(false);
  }
}

void gpu_timing_release(GpuFrameTiming& t) {
  for (void** f : {&t.fence, &t.second_fence})
    if (*f) {
      glDeleteSync(static_cast<GLsync>(*f));
      *f = nullptr;
    }
  for (uint32_t* q : {&t.query, &t.second_query})
    if (*q) {
      if (current_context() == t.look_context) glDeleteQueries(1, q);
      *q = 0;
    }
  t.armed.store(false);
}

PanelFence panel_fence_new() {
  GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!sync) return nullptr;
  glFlush();  // another context can only see the fence once it was sent
  return PanelFence(static_cast<void*>(sync), [](void* f) {
    const std::lock_guard lock(g_retired_mu);
    g_retired.push_back(f);
  });
}

void panel_fence_wait(void* fence) {
  if (fence) glWaitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
}

void panel_fences_retire() {
  std::vector<void*> done;
  {
    const std::lock_guard lock(g_retired_mu);
    done.swap(g_retired);
  }
  for (void* f : done) glDeleteSync(static_cast<GLsync>(f));
}

size_t panel_fences_retired() {
  const std::lock_guard lock(g_retired_mu);
  return g_retired.size();
}

std::optional<std::array<int, 4>> composite_viewport(float x, float y, float w, float h, int t) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  const double x0 = std::ceil(double(x) - 0.5), y0 = std::ceil(double(y) - 0.5);
  const double pw = std::min(std::ceil(double(x) + w - 0.5) - x0, double(t));
  const double ph = std::min(std::ceil(double(y) + h - 0.5) - y0, double(t));
  if (pw < 1 || ph < 1) return std::nullopt;
  const double vx = std::clamp(x0, -2.0 * t, 2.0 * t - 1 - pw), vy = std::clamp(y0, -2.0 * t, 2.0 * t - 1 - ph);
  return std::array<int, 4>{int(vx), int(vy), int(pw), int(ph)};
}

}  // namespace qx::app
