/*
 * Builds the panel a slot holds, puts into words why it could not be built, and answers whether a
 * shown panel wants another frame and whether every panel was drawn in a given one.
 * create_hosted_panel leaves a slot with either a host or an error text, and the frame checks read
 * those same fields. shared_panel_ctl lends panels one engine control for each connection
 * generation.
 */
#include "app/panels/hosted_panel.hpp"

#include "app/panels/panel_factories.hpp"
#include "scene/scene.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {

PanelSlot::PanelSlot() = default;
PanelSlot::~PanelSlot() = default;
PanelSlot::PanelSlot(PanelSlot&&) noexcept = default;
PanelSlot& PanelSlot::operator=(PanelSlot&&) noexcept = default;

bool panel_slot_animating(const PanelSlot& slot, uint64_t frame) {
  return slot.shown_frame == frame && !slot.failure && slot.host && slot.host->panel && slot.host->panel->wants_frame();
}

// An empty map is not a complete frame. One slot with an error, a failure or an older shown_frame
// is enough to answer false.
bool panels_frame_complete(const PanelMap& panels, uint64_t frame) {
  if (panels.empty()) return false;
  for (const auto& [id, slot] : panels)
    if (!slot.host || !slot.host->panel || slot.error || slot.failure || slot.shown_frame != frame) return false;
  return true;
}

std::string hosted_panel_error_text(const sdk::PanelError& e) {
  if (e.kind == sdk::PanelError::Kind::NotRegistered) return "nothing registered under " + e.text;
  if (e.kind == sdk::PanelError::Kind::Engine && e.engine.kind == core::ApiErrorKind::Invalid &&
      e.engine.text.find("Rolling profile scopes") != std::string::npos)
    return "This profile view isn't built yet.";
  return sdk::panel_error_text(e);
}

void create_hosted_panel(PanelSlot& slot, const PanelFactoryRegistry& registry, const core::JsonValue& config,
                         const std::shared_ptr<sdk::AsyncCtl>& ctl, const std::shared_ptr<spsc::WakeSignal>& wake,
                         int64_t (*clock_ns)()) {
  // The old panel goes first, whatever happens next.
  slot.host.reset();
  slot.error.reset();
  slot.error_transient = false;
  slot.counter = 0;
  const PanelFactory* factory = registry.find(slot.kind);
  if (!factory) {
    slot.error = hosted_panel_error_text(sdk::PanelError::not_registered(slot.kind));
    return;
  }
  PanelCreateResult made = factory->create(config);
  if (!made) {
    slot.error = hosted_panel_error_text(sdk::PanelError::invalid_settings(made.error()));
    return;
  }
  if (!*made) {
    slot.error = hosted_panel_error_text(sdk::PanelError::invalid_settings("the panel could not be made"));
    return;
  }
  // Tested after the factory has run, so an unknown kind or bad settings report their own reason
  // even while no engine is there.
  if (!ctl) {
    slot.error = hosted_panel_error_text(sdk::PanelError::of_engine(core::ApiError::engine_stopped()));
    return;
  }
  // The host binds every need in order and releases what it made when one is refused.
  auto host = sdk::panel_host_new(std::move(*made), ctl, wake, nullptr, clock_ns);
  if (!host) {
    slot.error = hosted_panel_error_text(host.error());
    // The engine kind counts only when the host error is an engine one. Timeout and Busy are
    // marked transient; other refusals are not.
    const core::ApiErrorKind k = host.error().engine.kind;
    slot.error_transient = host.error().kind == sdk::PanelError::Kind::Engine &&
                           (k == core::ApiErrorKind::Timeout || k == core::ApiErrorKind::Busy);
    return;
  }
  slot.chart = slot.kind == "chart";
  slot.dirty = true;
  slot.needs_paint = true;
  slot.failure.reset();
  slot.failures = 0;
  // A slot that already has a pixel size passes it on before the reconcile, which then sees the
  // panel at that size.
  if (slot.pixel_width != 0) {
    (*host)->panel->resize(float(slot.pixel_width), float(slot.pixel_height));
    sdk::panel_host_reconcile(**host);
  }
  slot.resize_due = false;
  // Stored last, so a slot with a host has passed every step above.
  slot.host = std::move(*host);
}

std::shared_ptr<sdk::AsyncCtl> shared_panel_ctl(PanelCtlCache& cache, const std::shared_ptr<engine::EngineApi>& engine,
                                                uint64_t generation) {
  if (!engine) return nullptr;
  // Only the generation is compared, not the engine pointer, so a caller that swaps the engine
  // must also pass a new generation. A null engine returns null and leaves the cache as it was.
  if (cache.ctl && cache.generation == generation) return cache.ctl;
  cache.ctl = std::make_shared<sdk::AsyncCtl>(engine);
  cache.generation = generation;
  return cache.ctl;
}

}  // namespace qx::app
