#pragma once
// The App's record of one docked panel and how its panel object is built: the
// factory of its kind makes the panel from the effective configuration, and a
// panel host binds every data need through the connection's shared control
// handle, so data flows to the panel from the next frame on. A failure leaves
// the slot without a panel and with the text the dock shows in its place.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/panels/panel_input.hpp"

namespace qx::core {
struct JsonValue;
}
namespace qx::engine {
class EngineApi;
}
namespace qx::scene {
struct PanelScene;
}
namespace qx::spsc {
class WakeSignal;
}
namespace qx::sdk {
class AsyncCtl;
struct PanelHost;
struct PanelError;
}  // namespace qx::sdk

namespace qx::app {

class PanelFactoryRegistry;

// One docked panel: its kind, its hosted panel (or why there is none), the
// geometry its tab body stamps each frame and what the render pass keeps.
struct PanelSlot {
  PanelSlot();
  ~PanelSlot();
  PanelSlot(PanelSlot&&) noexcept;
  PanelSlot& operator=(PanelSlot&&) noexcept;

  std::string kind;
  std::unique_ptr<sdk::PanelHost> host;  // the panel and its data bindings; none while not built
  std::optional<std::string> error;      // why the panel could not start
  bool error_transient = false;          // the engine timed out or was busy: building again may work
  uint32_t pixel_width = 0;              // 0 until the dock laid the panel out
  uint32_t pixel_height = 0;
  float pixel_scale = 1.0f;
  bool resize_due = false;  // the panel has not been told its pixel size yet (a failed panel waiting to retry)
  uint32_t counter = 0;     // reset at every creation
  bool chart = false;       // the kind is "chart"
  bool dirty = true;

  // Stamped by the tab body while the panel is shown.
  uint64_t shown_frame = 0;
  // A frame in which the panel is shown but not painted again: its last picture stays.
  uint64_t resting_frame = UINT64_MAX;
  int64_t surface = -1;
  // The GUI context the body was drawn in: the main window's, or the own context of a
  // floating window shown as a native window. `rect` is in that context's points.
  const void* shown_context = nullptr;
  std::array<float, 4> rect{};  // min x, min y, max x, max y in points
  float points_to_pixels = 1.0f;
  // The body's own control in the keyboard's order (its window's and its id): the chips over
  // a chart come right after it with Tab.
  std::array<uint32_t, 2> body_tab_anchor{};
  // The quick button over the body ("Center", "Now") in the panel's pixels, none while not
  // shown: the render pass hands it to the scene, whose texts under it are left out.
  std::optional<std::array<float, 4>> cover_px;

  // The render pass.
  bool has_target = false;
  uint32_t target = 0;
  bool needs_paint = true;
  std::optional<std::string> failure;  // the last fault of a panel call
  int64_t failure_ns = 0;
  uint32_t failures = 0;
  uint64_t passes = 0;
  uint64_t paints = 0;
  int64_t newest_recv_ns = 0;  // the newest data receive time painted
  std::unique_ptr<scene::PanelScene> scene;
  // The fence after the last draw into the texture; another GL context waits on
  // it before sampling the texture (a GLsync shared by the pass's textures).
  std::shared_ptr<void> fence;

  // Input.
  PanelInputState input;
  uint8_t pressed_buttons = 0;      // presses let through to this panel (bit per button)
  ColumnHelpTimer column_help;      // the pointer's rest on a column header
  PrimaryClickState primary_click;  // the primary click under way, as the panel answered it
};

using PanelMap = std::map<uint64_t, PanelSlot>;

// The chart and the DOM of a visual tester run: panels of the map that no
// layout holds, over the run's own engine, under ids a layout never gives.
inline constexpr uint64_t TESTER_CHART_PANEL_ID = ~uint64_t(1);  // -2
inline constexpr uint64_t TESTER_DOM_PANEL_ID = ~uint64_t(2);    // -3
inline bool is_tester_panel_id(uint64_t id) {
  return id == TESTER_CHART_PANEL_ID || id == TESTER_DOM_PANEL_ID;
}

// (Re)creates the panel of one slot; the result (panel or error text) is left in the slot.
// An engine that timed out or was busy marks the error transient.
void create_hosted_panel(PanelSlot& slot, const PanelFactoryRegistry& registry, const core::JsonValue& config,
                         const std::shared_ptr<sdk::AsyncCtl>& ctl, const std::shared_ptr<spsc::WakeSignal>& wake,
                         int64_t (*clock_ns)() = nullptr);

// The text a failed creation shows: "nothing registered under chart", "invalid settings: ...",
// "engine error: ..." (a refused rolling profile reads "This profile view isn't built yet.").
// Whether the slot's panel asks for animation frames: only a panel drawn in `frame` and not
// failed counts, so a hidden tab or a broken panel does not keep the window drawing.
bool panel_slot_animating(const PanelSlot& slot, uint64_t frame);
// Whether `frame` is complete: the map holds panels and every one of them is built, not
// failed and was drawn in that frame (a hidden tab or a broken panel keeps it incomplete).
bool panels_frame_complete(const PanelMap& panels, uint64_t frame);
std::string hosted_panel_error_text(const sdk::PanelError& e);

// The one control handle per data connection that every panel and window shares.
struct PanelCtlCache {
  std::shared_ptr<sdk::AsyncCtl> ctl;
  uint64_t generation = 0;
};
// The cached handle while `generation` is the one it was built for, else a new
// one over `engine` (the old one lives on with its other holders); none
// without an engine, and then the cache is left alone.
std::shared_ptr<sdk::AsyncCtl> shared_panel_ctl(PanelCtlCache& cache, const std::shared_ptr<engine::EngineApi>& engine,
                                                uint64_t generation);

}  // namespace qx::app
