#pragma once
// The order flow over the candles: iceberg levels, where a hidden order keeps
// refilling, remembered across frames from the iceberg book view and faded on
// the book's own clock (also handed to the hover), the book's sweeps, and the
// recent trades as bubbles, all handed to the candle scene's order-flow layer.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/icemarks.hpp"
#include "sdk/panels/chart/panel_text.hpp"

namespace qx::engine {
struct DomSnapshot;
struct PrintsSnapshot;
}  // namespace qx::engine
namespace qx::scene {
struct OverlayState;
}

namespace qx::sdk {

struct CandleIcebergs {
  core::IcebergMarks marks;
  std::optional<uint64_t> stamp;             // the book view the marks took last
  std::vector<core::IcebergUpdate> updates;  // the book's refilled levels
  std::vector<core::IcebergUpdate> changed;  // those of them that changed since the book taken last
  core::IcebergLevelsSeen seen;
  std::vector<core::IcebergDisplay> shown;
  std::vector<uint32_t> left_out;  // marks that pass the filters but are not shown as levels
  uint32_t instrument = 0;         // the chart's instrument the marks were found on
};

// When the chart's settings were read. Icebergs switched off (`was_on`, not `on`):
// the levels, marks and sweeps over the candles, the hover marks and everything
// found so far are emptied, so nothing stale comes back when they are switched on
// again. Another `instrument` than the one the marks were found on empties the
// same at once: those levels are another market's.
void candle_icebergs_settings(CandleIcebergs& ib, const std::shared_ptr<scene::OverlayState>& flow,
                              std::vector<IcebergMark>& hover, bool was_on, bool on, uint32_t instrument);

// Once per frame in candle mode, while icebergs are on (`settings.enabled`
// 1; off, nothing is taken). A new book view (`stamp`) is merged into
// the marks, the shown levels are picked at the book's market time carried on
// to `now_ns` (wall clock) at the view's playback rate (`now_ns` itself without
// a book clock) and written to `flow` (made on first use) and `hover` only
// when they changed. The detected icebergs that pass the filters but are not
// shown as levels, the latest refilled first, become `flow`'s iceberg marks (the
// first 8 are drawn).
void candle_icebergs_update(CandleIcebergs& ib, std::shared_ptr<scene::OverlayState>& flow,
                            std::vector<IcebergMark>& hover, const engine::DomSnapshot* book, uint64_t stamp,
                            const core::IcebergSettings& settings, int64_t now_ns);

// The sweeps of the iceberg book view (aggressive orders that took two or more
// prices: the open one first, then newest first) as strokes over the candles, at
// the time the order started and the middle of the prices it took, every frame
// with a book. Off (`on` false): nothing is taken.
void candle_sweeps_update(const std::shared_ptr<scene::OverlayState>& flow, const engine::DomSnapshot* book, bool on);

// The chart's iceberg colours, buy then sell (none: the theme's), for the level
// and mark layer; no layer yet: nothing to colour.
void candle_scene_set_iceberg_colors(const std::shared_ptr<scene::OverlayState>& flow, std::optional<uint32_t> buy,
                                     std::optional<uint32_t> sell);

// The trades of a new prints view (`stamp`) as bubbles, the newest 2,048 kept;
// none (`prints` null) leaves them as they are. Off (`on` false): emptied.
struct CandleBubbleLook {
  double min = 0;
  float opacity = 0.35f, size = 1.0f;
  bool cluster = true, outline = false;
  uint8_t labels = 1;
};
void candle_bubbles_update(std::optional<uint64_t>& seen, std::shared_ptr<scene::OverlayState>& flow,
                           const engine::PrintsSnapshot* prints, uint64_t stamp, bool on, const CandleBubbleLook& look);

// What the order-flow layer holds, for diagnostics and tests (the layer's own
// header cannot sit beside the footprint's in one source).
struct CandleFlowCounts {
  size_t bubbles = 0, levels = 0;
  int64_t last_price = 0, last_size = 0;  // the newest bubble
  float bubble_size = 0;
};
CandleFlowCounts candle_flow_counts(const scene::OverlayState* flow);

}  // namespace qx::sdk
