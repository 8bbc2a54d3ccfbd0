#pragma once
// Small readers and builders the layer tests share.
#include <cstdint>
#include <string>
#include <vector>

#include "scene/nav/liq_layer.hpp"
#include "scene/scene.hpp"

namespace qx::scene {

// The text a slot shows now.
inline std::string slot_text(const PanelScene& s, uint32_t slot) {
  const TextRun& r = s.texts[slot];
  return std::string(reinterpret_cast<const char*>(s.text_bytes.data()) + r.text_off, r.text_len);
}

// n one-minute bars from t0 (seconds), indexes 0.., all closing at `close` ticks.
inline std::vector<LiqBar> minute_bars(int64_t t0, uint64_t n, int64_t close) {
  std::vector<LiqBar> bars;
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t open = (t0 + 60 * static_cast<int64_t>(i)) * 1'000'000'000;
    bars.push_back({i, open, open + 60'000'000'000, close});
  }
  return bars;
}

}  // namespace qx::scene
