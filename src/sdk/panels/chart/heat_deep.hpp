#pragma once
// The "deep" look of the heat map: large resting orders followed through the
// history, the fate of each one that ended (eaten by trades or pulled), sparks
// where a burst of trades hits a wall and size labels on the largest walls.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scene/flow/heat.hpp"
#include "sdk/panels/chart/heat_walls.hpp"

namespace qx::sdk {

struct HeatDeepCluster {
  int64_t time = 0;             // ns
  int64_t low = 0, high = 0;    // ticks
  double bought = 0, sold = 0;  // base units
};

// What the feed hands the extras each frame.
struct HeatDeepInput {
  float top = 0, width = 0, height = 0;  // plot
  float scale = 1;                       // px per point
  std::string unit_label;
  std::span<const HeatDeepCluster> clusters;  // newest last
  uint64_t level_key = 0;
  int level = 0;
  int64_t row_ticks = 1;  // T
  int64_t data_now = 0;
  double size_scale = 1;  // s: base units per history size unit
  double px_scale = 1;    // p
  // time axis
  int64_t right = 0;
  double ns_per_px = 1;
  double x_r = 0;
  int64_t newest_column = 0;
  int64_t column_ns = 1;
  // price axis
  double top_price = 0;
  double px_per_tick = 1;
  float text_size = 12;
  float style_a = 8, style_b = 1;  // the layer's deep-wall row height (px) and thickness
  double threshold = 0;  // t, base units
  bool chips = true, labels = true;
  WallClock wall_clock;  // times the wall builds' budget
};

struct HeatDeepOutput {
  std::vector<scene::TradeDot> chips;   // chips and sparks, at most 384
  // Where a wall was pulled, at most 96: at the wall's end x and row y, half the
  // wall's drawn thickness and 26 x the panel scale, which the heat chart draws
  // as a strip fading the wall's last stretch into the background.
  std::vector<scene::FadeStrip> rings;
  std::vector<scene::LevelTag> labels;  // at most 16
  bool sparks = false;
  uint32_t looked = 0, eaten = 0, pulled = 0;
};

struct HeatTradeCell {
  int64_t row = 0;
  int64_t time = 0;
  double size = 0;
  uint8_t side = 0;
};

struct HeatDeepWall {
  int64_t start = 0, end = 0, row = 0;
  float largest = 0, last = 0;
  uint8_t side = 0, live = 0;
};

// A wall that may get a size label this frame.
struct HeatDeepCandidate {
  const HeatDeepWall* w = nullptr;
  double size = 0;
  double volume = 0;
  bool eaten = false;
};

struct HeatDeepState {
  WallTracker first, second;
  bool second_active = false;
  uint16_t q = 0;
  bool q_set = false;
  uint64_t q_key = 0;
  size_t consumed = 0;  // segments of the first tracker already taken
  uint64_t consumed_build = 0;
  std::vector<HeatDeepWall> finished, visible, live, recent;
  std::vector<HeatDeepWall> ended_near;  // finished walls a spark of this frame can reach
  std::vector<HeatTradeCell> cells;
  struct CellsKey {
    size_t count = 0;
    int64_t newest = 0, oldest = 0, row_ticks = 0;
    bool operator==(const CellsKey&) const = default;
  } cells_key;
  int64_t visible_at = INT64_MIN, live_at = INT64_MIN;
  int64_t visible_first = INT64_MIN, visible_low = INT64_MIN;
  double visible_t = -1;
  int64_t started_at = INT64_MIN;
  // scratch kept between frames so that a frame allocates nothing once warm
  std::vector<HeatDeepCandidate> cands;
  std::vector<std::array<float, 4>> placed;
};

// The wall threshold in history size codes for a threshold of t base units.
uint16_t heat_deep_threshold_code(double t, uint8_t qty_exp, double unit);
// The trade cells of a row and side with a time in [from, to] (cells sorted by row, side, time).
std::span<const HeatTradeCell> trades_at_price(std::span<const HeatTradeCell> cells, int64_t row, uint8_t side,
                                               int64_t from, int64_t to);
// Four chips around (x, y), drawn from the key.
void heat_chips_emit(float x, float y, uint64_t key, uint8_t side, std::vector<scene::TradeDot>& out);
// One frame of the deep extras.
void heat_deep_extras(HeatDeepState& st, const HeatHistory& h, const HeatDeepInput& in, uint8_t qty_exp,
                      HeatDeepOutput& out);

}  // namespace qx::sdk
