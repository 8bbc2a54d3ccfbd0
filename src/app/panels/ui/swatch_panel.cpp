/*
 * Registers a panel that paints a flat background with one bar across it and swaps the background
 * between two colours on each press of button 0. It needs no market data and saves no settings, so
 * both paint entry points ignore their inputs and build the scene from the last size and the
 * colour flag alone.
 */
#include "app/panels/swatch_panel.hpp"

#include "app/panels/panel_factories.hpp"
#include "core/json.hpp"
#include "scene/scene.hpp"
#include "sdk/host/panel.hpp"

namespace qx::app {
namespace {

class SwatchPanel final : public sdk::Panel {
 public:
  explicit SwatchPanel(std::string kind) : kind_(std::move(kind)) {}
  std::string_view kind() const override { return kind_; }
  sdk::PanelDataNeed data_source() const override { return {}; }
  void paint(const engine::ViewSlot*, const core::Instrument&, const scene::ChartStyle&, int64_t,
             scene::PanelScene& s) override {
    fill(s);
  }
  void paint_views(std::span<const engine::ViewSlot* const>, const core::Instrument&, const scene::ChartStyle&, int64_t,
                   scene::PanelScene& s) override {
    fill(s);
  }
  sdk::PanelResponse handle_event(const sdk::PanelEvent& e, engine::EngineApi*) override {
    if (e.kind != sdk::PanelEventKind::Press || e.button != 0) return {};
    second_ = !second_;
    sdk::PanelResponse r;
    r.tag = sdk::kResponseHandled;
    return r;
  }
  core::JsonValue settings_to_json() const override { return core::JsonValue::object(); }
  std::optional<std::string> apply_settings_json(const core::JsonValue&) override { return std::nullopt; }
  void resize(float w, float h) override {
    w_ = w;
    h_ = h;
  }
  // Emptied, not just left alone, so needs already in the caller's vector are not taken for this
  // panel's.
  void data_needs(std::vector<sdk::PanelDataNeed>& out) const override { out.clear(); }

 private:
  void fill(scene::PanelScene& s) {
    scene::scene_clear(s, w_, h_);
    // The count must cover each index written below: q and q + 1.
    auto [q, end] = scene::scene_alloc_quads(s, 2);
    (void)end;
    scene::scene_set_quad(s, q, scene::Quad{{0, 0, w_, h_}, second_ ? kSwatchSecond : kSwatchFirst, 0, 0, 0});
    // The bar scales with the body except for its height: a 400 by 200 body puts it at 100, 50,
    // 200 wide and 24 high.
    scene::scene_set_quad(s, q + 1,
                          scene::Quad{{w_ * 0.25f, h_ * 0.25f, w_ * 0.5f, 24}, 0xFFE0E0E0u, 4, 2, 0xFF202020u});
  }
  std::string kind_;
  float w_ = 1, h_ = 1;
  bool second_ = false;
};

}  // namespace

void register_swatch_panel(PanelFactoryRegistry& registry, std::string kind) {
  // The lambda holds its own copy of kind, as it can run after this function's parameter is gone.
  registry.add(kind,
               [kind](const core::JsonValue&) -> PanelCreateResult { return std::make_unique<SwatchPanel>(kind); });
}

}  // namespace qx::app
