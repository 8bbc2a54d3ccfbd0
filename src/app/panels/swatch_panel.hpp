#pragma once
// A plain panel for test builds: it fills its area with one colour and a
// frame, and each primary click switches between two colours, so a window
// test can see the path from the panel host through the render pass to the
// screen and back from the pointer to the panel.
#include <cstdint>
#include <string>

namespace qx::app {

class PanelFactoryRegistry;

inline constexpr uint32_t kSwatchFirst = 0xFF3C6B2Au;  // RGBA8, red lowest
inline constexpr uint32_t kSwatchSecond = 0xFF2A3CA8u;

// Registers the swatch panel under `kind`.
void register_swatch_panel(PanelFactoryRegistry& registry, std::string kind);

}  // namespace qx::app
