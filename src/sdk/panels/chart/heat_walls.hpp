#pragma once
// Walls of the resting-orders heat map: runs of consecutive columns in which
// the resting size at one price row and side stays at or above a threshold,
// built incrementally from the history under a time budget per call.
#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/panels/chart/heat_history.hpp"

namespace qx::sdk {

inline constexpr int64_t kWallNone = INT64_MIN;
// Rows a wall build follows at most.
inline constexpr int64_t kWallRowsMax = 4096;
// Columns replayed between two looks at the clock.
inline constexpr int64_t kWallChunkColumns = 48;

// A monotonic clock in nanoseconds. Unset, it reads the steady clock; tests
// hold it so that how far a call gets never follows the machine's pace.
struct WallClock {
  uint64_t (*read)(void* ctx) = nullptr;
  void* ctx = nullptr;
  uint64_t now() const;
};

// Makes every unset WallClock read a clock that moves `step_ns` at each read (0 goes back
// to the steady clock): a run on a held test clock then builds its walls over the same
// frames on any machine.
void walls_hold_default_clock(uint64_t step_ns);

// One closed wall.
struct WallSegment {
  int64_t first = 0;
  int64_t last = 0;
  int64_t row = 0;
  float peak_size = 0;
  float last_size = 0;
  float end_size = 0;  // 0 when a gap in the columns ended the run
  uint8_t side = 0;
  uint8_t mark = 0;
};

struct WallRequest {
  int resolution = 0;  // 0..3
  int64_t window_start = 0;
  int64_t end_column = 0;
  int64_t first_row = 0, last_row = -1;
  uint16_t threshold = 0;
};

struct WallTracker {
  bool valid = false;
  int resolution = 0;
  int64_t first_row = 0, last_row = -1;
  uint16_t threshold = 0;
  bool caught_up = false;
  int64_t last_replayed = kWallNone;
  std::vector<int64_t> run_start[2];
  std::vector<uint16_t> run_peak[2];
  std::vector<uint16_t> run_last[2];
  std::vector<WallSegment> segments;    // oldest first
  std::optional<HeatRowArrays> window;  // closing codes in last, largest in max; rows outside read as 0
  int64_t window_start = 0;
  int64_t next_column = 0;
  int64_t previous_column = kWallNone;
  uint64_t dropped = 0;
  uint64_t build_id = 0;
  double unit = 1;
};

// Processes columns up to the request's end column in chunks of 48, taking the
// next chunk only while the time since the call began is under `budget_ns` and
// under one second (a call takes at least one chunk); true once every column up
// to the end is processed.
bool walls_update(const HeatHistory& h, WallTracker& t, const WallRequest& r, double scale, uint32_t budget_ns,
                  const WallClock& clock = {});
// One column step of the tracker over the rows `w` at column a.
void walls_step_column(WallTracker& t, const HeatRowArrays& w, int64_t a, uint16_t threshold);

}  // namespace qx::sdk
