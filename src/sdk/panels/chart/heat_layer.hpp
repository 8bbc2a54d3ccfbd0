#pragma once
// Inputs of a panel's GPU heat layer from the resting-order history: which
// texel column and price rows each plot pixel covers, the texel columns
// themselves (history columns merged to the view's time resolution), the
// colour range from per-column size histograms, the palette tables and the
// shader's parameters. Work per frame is bounded (1 ms, 2 MiB of texels).
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "scene/layers.hpp"
#include "scene/scene.hpp"
#include "sdk/docs/heat.hpp"
#include "sdk/panels/chart/heat_history.hpp"

namespace qx::sdk {

// Texel columns the ring keeps.
inline constexpr int64_t kHeatRingSlots = 4096;
// Histogram bins (bin b counts codes q with q >> 10 == b).
inline constexpr int kHeatBins = 64;
inline constexpr int kHeatBands = 16;

struct HeatHistogram {
  std::array<uint16_t, kHeatBins> bins{};  // saturating at 65535
};

// Texel columns already built for one layer geometry, with their histograms.
struct HeatHistRing {
  struct Slot {
    int64_t id = INT64_MIN;  // INT64_MIN: empty
    // The newest history column at the level when this texel column was built: a
    // column built before the last of its history columns had arrived is built again
    // once the history has moved on, not only while it is the newest.
    int64_t seen = INT64_MIN;
    HeatHistogram total;
    int32_t anchor = 0;
    std::array<HeatHistogram, kHeatBands> bands;
  };
  std::vector<Slot> slots;  // kHeatRingSlots
  scene::HeatRingKey key;
  int64_t base = 0;  // multiple of 4096
};
HeatHistRing heat_hist_ring_new(const scene::HeatRingKey& key, int64_t base);

// (low, high) sizes at two percentiles of a summed histogram; none when empty.
std::optional<std::pair<double, double>> heat_hist_percentiles(const std::array<uint64_t, kHeatBins>& h, double p_low,
                                                               double p_high);
// (level, merge shift) for a view: rows at least a pixel tall where possible,
// texel columns at least half a pixel wide and the width within 4096 of them.
std::pair<int, int> heat_pick_level(int64_t column_ns, int64_t ticks_per_row, double ns_per_px, double px_per_tick,
                                    double width_px);

// Colour state kept between frames.
struct HeatColourState {
  struct Smoothed {
    double v = 0;
    bool set = false;
  };
  bool passed = false;
  int64_t last_pass_ns = 0;
  Smoothed floor, deep_max, deep_min, lo, hi;
  HeatSettings settings;  // the settings of the last pass
  bool last_pass_deep = false;
  double last_size_cut = -1;
  std::vector<scene::HeatSpan> xmap, ymap;  // the maps last handed over
  uint64_t lut_key = 0;
  uint64_t theme_generation = 0;
};

// Smooths a colour value across frames: a first value, a jump of more than a
// factor 8 in 1 + v, or `allowed` false replaces it; otherwise the geometric
// mean of 1 + v and 1 + previous, less 1.
void heat_smooth(HeatColourState::Smoothed& o, double v, bool allowed);

// What the layer build keeps beside the history.
struct HeatLayerCache {
  HeatHistRing ring;
  HeatColourState colour;
  // merge accumulators, reused
  std::vector<uint16_t> acc_max[2], acc_last[2];
  std::vector<uint16_t> texels;
};

using HeatColTimeFn = std::pair<int64_t, int64_t> (*)(const void* ctx, int32_t px);
using HeatRowPriceFn = std::pair<double, double> (*)(const void* ctx, int32_t py);

struct HeatLayerParams {
  scene::Rect plot{};
  HeatColTimeFn col_time = nullptr;
  const void* col_ctx = nullptr;
  HeatRowPriceFn row_price = nullptr;
  const void* row_ctx = nullptr;
  double ns_per_px = 1e9;
  double px_per_tick = 1;
  int64_t data_now = 0;
  double qty_pow = 1;  // 10^qty_exp
  const HeatSettings* settings = nullptr;
  double layer_opacity = 1;
  uint64_t theme_generation = 0;
  uint32_t bid[3] = {}, ask[3] = {};  // the theme's colour triples (RGBA, red lowest)
  uint32_t background = 0;
  bool light = false;
  int64_t now_ns = 0;      // the frame's clock, for the 250 ms pass throttle and the 1 ms budget's owner
  bool unbounded = false;  // build every stale texel column this frame (tests, exports)
  // Time for texel building in one frame once a texel column was built; 0 stands for a
  // machine so busy that every frame builds a single chunk.
  int64_t budget_ns = 1'000'000;
};

struct HeatLayerResult {
  int level = 0;
  int shift = 0;
  int64_t newest_end = 0;          // end time of the newest column at the level
  int64_t oldest_start = 0;        // start time of the oldest column at the level
  std::optional<double> size_cut;  // measured cut in base units
  bool has_columns = false;
  bool missing = false;  // texel columns still to build: paint again next frame
};

void heat_build_layer(HeatLayerResult& out, HeatHistory& h, scene::HeatLayer& layer, const HeatLayerParams& p);

// Holds the heat map to the frames a run counts, for a run on a held test clock: with a
// step, each layer build makes every stale texel column, and the colour pass, the overlays'
// refreshes, the zoom's glide and the fling read a clock that stands at `step_ns` for each
// frame counted (heat_held_frame) instead of the frame's clock (0 goes back to the frame's
// clock and the build budget). A picture then shows the same heat after the same counted
// frames, whatever the machine's pace and however many frames a wait drew in between.
void heat_hold_to_frames(int64_t step_ns);
// The frames the run has counted so far: a scripted run counts its script's frames, and a
// frame drawn while the script stands at a wait is none of them.
void heat_held_frame(uint64_t counted);
// Whether the heat map is held to the counted frames.
bool heat_held_to_frames();
// What a heat timer reads at this build: the frame's clock, or, held, one step more than
// the frames counted (a build before any is counted reads one step).
int64_t heat_timer_now(int64_t now_ns);

// The four decoded sizes (bid max, ask max, bid last, ask last) of one cell, by a replay.
struct HeatHoverCell {
  int64_t column = 0;
  int64_t row = 0;  // absolute row at the level
  double unit = 1;
  std::optional<std::array<double, 4>> sizes;
};
void heat_hover_cell(void* ctx, int64_t step, const HeatRowArrays& rows);

// The 256-entry tables of a palette; the second is empty when one table serves both sides.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> heat_palette_tables(HeatPalette palette, bool light,
                                                                            uint32_t background,
                                                                            const uint32_t (&bid)[3],
                                                                            const uint32_t (&ask)[3]);

}  // namespace qx::sdk
