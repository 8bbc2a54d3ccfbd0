#pragma once
// GPU frame timing of the panel composites: the first composite of a frame
// stamps when the frame's GPU work was prepared and fences it; later frames
// poll the fence without waiting and stamp when the GPU finished that work,
// and when it finished the work after it. The stamps are the times the GPU
// finished, read back from its own clock (a timestamp query set against the
// program's clock when it was placed), not the time a later frame looked:
// an idle window may draw its next frame seconds later. Without timestamp
// queries the look's time stands in. Needs the window's GL context.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace qx::app {

struct GpuFrameTiming {
  std::atomic<bool> armed{false};  // set by the first composite of a frame, cleared when its work is done
  int64_t prepare_ns = 0;
  int64_t first_done_ns = 0;
  int64_t second_done_ns = 0;
  uint64_t frames_done = 0;
  void* fence = nullptr;  // GLsync of the armed frame
  void* second_fence = nullptr;
  // Timestamp queries placed with each fence, and the GPU's and the program's clocks
  // read together when they were placed.
  uint32_t query = 0, second_query = 0;
  int64_t query_gpu_ns = 0, query_clock_ns = 0;
  int64_t second_gpu_ns = 0, second_clock_ns = 0;
  // Queries, unlike fences, belong to one GL context: they are placed and read only in
  // the context the looks run in (the main window's), never in a floating window's.
  const void* look_context = nullptr;
  bool looked = false;
};

// The first call of a frame stamps the prepare time and fences the work so far; true only for it.
bool gpu_timing_arm(GpuFrameTiming& t, int64_t now_ns);
// Stamps the completion times of fences the GPU has passed (never waits).
void gpu_timing_poll(GpuFrameTiming& t, int64_t now_ns);
// Deletes pending fences (the context is going away).
void gpu_timing_release(GpuFrameTiming& t);

// A fence after the draws into panel textures. A floating window has a GL
// context of its own that shares the textures with the main window's; a
// texture drawn in one context is only safe to sample in another once that
// context waits for the fence. The textures drawn in one pass share one fence.
// Dropping the last holder does not delete the sync object (a destructor may
// run with no context current): it is deleted at the next retire.
using PanelFence = std::shared_ptr<void>;
// Fences the draws so far and flushes them on their way.
PanelFence panel_fence_new();
// Makes the current context's later commands wait on the GPU for the fence (the
// CPU never waits); nothing for none.
void panel_fence_wait(void* fence);
// Deletes the fences nobody holds any more; a context of the share group must be current.
void panel_fences_retire();
// Fences dropped and not deleted yet.
size_t panel_fences_retired();

// The viewport of a panel composite in framebuffer pixels (x, y, w, h): edges
// rounded half up, the size cut to the largest texture side `t`, the origin
// kept within [-2t, 2t - 1 - size]; none when less than a pixel or not finite.
std::optional<std::array<int, 4>> composite_viewport(float x, float y, float w, float h, int t);

}  // namespace qx::app
