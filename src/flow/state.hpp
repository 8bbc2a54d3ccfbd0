#pragma once
// Order-flow level state per session, trade speed, and the bundle of an
// instrument's order flow with its session roll and reset.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bars/cells.hpp"
#include "book/level_book.hpp"
#include "core/paged.hpp"
#include "flow/groups.hpp"
#include "flow/tape.hpp"

namespace qx::flow {

// One price of a session's flow. Byte-identical to bars::FootprintCell so
// that volume profiles read these pages directly.
struct LevelCell {
  int64_t sell_qty;
  int64_t buy_qty;
  int64_t max_qty;
  int64_t last_qty;
  int64_t last_time;
  uint32_t count;
  uint8_t last_side;
  uint8_t pad_[3];
};
static_assert(sizeof(LevelCell) == 48);
static_assert(sizeof(LevelCell) == sizeof(bars::FootprintCell));
static_assert(offsetof(LevelCell, sell_qty) == offsetof(bars::FootprintCell, sell_volume));
static_assert(offsetof(LevelCell, buy_qty) == offsetof(bars::FootprintCell, buy_volume));
static_assert(offsetof(LevelCell, max_qty) == offsetof(bars::FootprintCell, largest));
static_assert(offsetof(LevelCell, last_qty) == offsetof(bars::FootprintCell, last_size));
static_assert(offsetof(LevelCell, last_time) == offsetof(bars::FootprintCell, last_time));
static_assert(offsetof(LevelCell, count) == offsetof(bars::FootprintCell, trades));
static_assert(offsetof(LevelCell, last_side) == offsetof(bars::FootprintCell, last_side));

struct FlowConfig {
  uint64_t group_ring = 4'096;
  uint64_t sessions_kept = 1;
  uint32_t group_gap_us = 1'000;
  uint32_t sweep_hold_ms = 10'000;
  uint32_t side_window_ms = 1'000;
  uint32_t speed_windows_ms[3] = {1'000, 5'000, 30'000};
};

struct LevelFlow {
  std::optional<int64_t> open, high, low, last;
  core::PagedArray<LevelCell> cells;
  __int128 vwap_num = 0;
  uint64_t session = 0;
  int64_t volume = 0;
  int64_t delta = 0;
  uint64_t trades = 0;
};

struct SpeedBucket {
  int64_t number = INT64_MIN;
  int64_t trades = 0;
  int64_t qty = 0;
};

// Trades and volume per 100 ms over the last 30 s.
struct SpeedMeter {
  SpeedBucket buckets[300];
  int64_t start = 1, end = 0;  // the current bucket's window; [1, 0) is empty
  uint32_t index = 0;
};

// The engine's per-side cells; this module only reserves and clears them.
struct SideCell {
  int64_t words[7];
};
static_assert(sizeof(SideCell) == 56);

struct InstrumentFlow {
  LevelFlow level;
  uint64_t has_previous = 0;
  uint64_t previous_session = 0;
  core::PagedArray<SideCell> side_maps[2];  // sell, buy
  int64_t side_window = 0;
  uint32_t epoch = 1;
  SpeedMeter speed;
  uint32_t speed_windows[3] = {};
  TradeTape tape;
  TradeTape tape_prev;
  GroupTracker groups;
  std::vector<LevelFlow> archive;  // earlier sessions, newest first
  std::vector<LevelFlow> pool;     // spare level states
  int64_t cum_delta = 0;
  FlowConfig config;
  uint64_t keep = 0;
};

LevelFlow level_flow_new(uint64_t session, int64_t lo, int64_t hi);
// Applies a counted trade.
void level_flow_apply(LevelFlow& l, const FlowTrade& t);
void level_flow_digest(const LevelFlow& l, book::StateDigest& d);
void speed_add(SpeedMeter& m, int64_t time, int64_t qty);
void speed_clear(SpeedMeter& m);

// The order flow of one instrument, built from the engine's configuration.
InstrumentFlow instrument_flow_new(const FlowConfig& config);
void flow_reset(InstrumentFlow& f, uint64_t session);
void flow_roll(InstrumentFlow& f, uint64_t new_session);
void flow_keep_sessions(InstrumentFlow& f, uint64_t wanted);
void flow_reserve(InstrumentFlow& f, int64_t lo, int64_t hi);

struct FlowAnswer {
  bool answered = false;  // false: the session is neither the current nor the previous one
  uint64_t count = 0;
  int64_t volume = 0;
  std::vector<FlowPrint> prints;
};
// Trades at a price in the current or previous session; mode 0 newest first,
// mode 1 largest first, other modes smallest first.
FlowAnswer flow_query_at_price(InstrumentFlow& f, bool by_session, uint64_t session, int64_t price, int64_t min_qty,
                               uint64_t limit, uint8_t mode);

}  // namespace qx::flow
